// The number protocol of the eight algebraic classes: operand classification,
// the forward and reflected tables, and promotion to complex coefficients.
#include "arithmetic.hpp"

#include <variant>

#include "errors.hpp"
#include "family.hpp"
#include "instance.hpp"
#include "numbers.hpp"

namespace quarvine::bind {
namespace {

// Implements +, -, *, /, ** and unary minus for the operator, monomial, real-polynomial and
// complex-polynomial classes of each family. A Slots entry first checks which side is its own and
// classifies the other operand into the Operand variant. It then calls an Algebra routine, which
// lifts operators and monomials to one-term real polynomials and promotes real to complex when the
// kinds differ. A scalar on the left reaches the reflected routines. Unsupported combinations
// return NotImplemented, so Python can try the other operand. append_number_slots installs these
// entries and is instantiated for the four value types of both families.
template <class Family>
struct Algebra {
    using T = Types<Family>;
    using Op = typename T::Operator;
    using Mono = typename T::Monomial;
    using RP = typename T::Real;
    using CP = typename T::Complex;
    // Decides at compile time whether a monomial may be moved after the other factor in a product.
    static constexpr bool commutative = Op::is_commutative;
    // What an operand is, by the first test it passes: an operator, a
    // monomial, a real or complex polynomial, a real or complex scalar.
    using Operand = std::variant<const Op*, const Mono*, const RP*, const CP*, double, quarvine::Complex>;

    // Classifies a scalar operand into `out`; Refused when it is none, Raised
    // when its conversion raised an exception that must propagate.
    static Read classify_scalar(PyObject* object, Operand& out) {
        Scalar scalar;
        const Read read = read_scalar(object, scalar);
        // Whichever alternative the Scalar holds is wrapped into the Operand alternative of the
        // same type.
        if (read == Read::Value) out = std::visit([](auto value) { return Operand{value}; }, scalar);
        return read;
    }

    static Read classify(PyObject* object, Operand& out) {
        // Each test is an exact type match, so at most one class succeeds; anything else falls to
        // scalar classification, whose Refused or Raised is passed back.
        if (const auto* v = value_of<Op>(object)) {
            out = v;
        } else if (const auto* v = value_of<Mono>(object)) {
            out = v;
        } else if (const auto* v = value_of<RP>(object)) {
            out = v;
        } else if (const auto* v = value_of<CP>(object)) {
            out = v;
        } else {
            return classify_scalar(object, out);
        }
        return Read::Value;
    }

    // Both tests depend on the variant's alternative order: 2 and 3 are the polynomials, 4 and 5
    // the scalars; reordering the variant breaks them.
    static bool is_scalar(const Operand& x) { return x.index() >= 4; }
    static bool is_polynomial(const Operand& x) { return x.index() == 2 || x.index() == 3; }

    // Precondition: x holds an operator or monomial; otherwise std::get throws bad_variant_access.
    static Mono monomial_of(const Operand& x) {
        if (const auto* op = std::get_if<const Op*>(&x)) return Mono::of(**op);
        return *std::get<const Mono*>(x);
    }

    // Calls `fn` with the polynomial of an algebraic operand: a polynomial
    // itself, or the one-term real polynomial of an operator or monomial.
    template <class Fn>
    static PyObject* with_polynomial(const Operand& x, Fn&& fn) {
        if (const auto* p = std::get_if<const RP*>(&x)) return fn(**p);
        if (const auto* p = std::get_if<const CP*>(&x)) return fn(**p);
        // An operator or monomial becomes a single term with coefficient 1.0.
        return fn(RP::of(monomial_of(x), 1.0));
    }

    // Calls `fn` with the polynomials of two algebraic operands, the real one
    // promoted when the other is complex.
    template <class Fn>
    static PyObject* with_common_kind(const Operand& x, const Operand& y, Fn&& fn) {
        // Example: a real x and a complex y call fn(to_complex(px), py), so fn only ever sees two
        // real or two complex polynomials.
        return with_polynomial(x, [&](const auto& px) {
            return with_polynomial(y, [&](const auto& py) {
                using PX = std::decay_t<decltype(px)>;
                using PY = std::decay_t<decltype(py)>;
                if constexpr (std::is_same_v<PX, PY>) {
                    return fn(px, py);
                } else if constexpr (std::is_same_v<PX, RP>) {
                    return fn(to_complex(px), py);
                } else {
                    return fn(px, to_complex(py));
                }
            });
        });
    }

    // The scalar `s` (real or complex) added to the polynomial of `x`.
    static PyObject* add_scalar_to(const Operand& x, const Operand& s) {
        // A complex scalar always yields a complex result; a real scalar is converted to the
        // polynomial's own coefficient type, keeping its kind.
        if (const auto* c = std::get_if<quarvine::Complex>(&s))
            return with_polynomial(x, [&](const auto& p) { return wrap_result(add_scalar(to_complex(p), *c)); });
        const double f = std::get<double>(s);
        return with_polynomial(x, [&](const auto& p) {
            using C = typename std::decay_t<decltype(p)>::Coefficient;
            return wrap_result(add_scalar(p, C{f}));
        });
    }

    static PyObject* add_forward(const Operand& x, const Operand& y) {
        // x is always this class's own value, never a scalar, so only y needs testing.
        if (is_scalar(y)) return add_scalar_to(x, y);
        return with_common_kind(x, y, [](const auto& a, const auto& b) { return wrap(add(a, b)); });
    }

    static PyObject* subtract_forward(const Operand& x, const Operand& y) {
        // Subtracting a scalar adds its negation. A real f against a complex polynomial becomes -f
        // - 0i, the exact negation of f + 0i.
        if (const auto* c = std::get_if<quarvine::Complex>(&y)) return add_scalar_to(x, Operand{-*c});
        if (const auto* f = std::get_if<double>(&y)) {
            if (std::holds_alternative<const CP*>(x)) return add_scalar_to(x, Operand{quarvine::Complex{-*f, -0.0}});
            return add_scalar_to(x, Operand{-*f});
        }
        // Both operands are algebraic here, since scalars returned above.
        return with_common_kind(x, y, [](const auto& a, const auto& b) { return wrap(subtract(a, b)); });
    }

    // s - x for a scalar s on the left.
    static PyObject* subtract_reflected(const Operand& s, const Operand& x) {
        // Computes s - x as -x + s. For a complex p and real s it shifts by -s - 0i first, then
        // negates, giving s - p with +0.0 imaginary parts.
        return with_polynomial(x, [&](const auto& p) -> PyObject* {
            const auto* c = std::get_if<quarvine::Complex>(&s);
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, CP>) {
                if (c != nullptr) return wrap_result(add_scalar(negate(p), *c));
                auto shifted = add_scalar(p, quarvine::Complex{-std::get<double>(s), -0.0});
                if (!shifted) return raise(shifted.error());
                return wrap(negate(std::move(shifted).value()));
            } else {
                // A real polynomial facing a complex scalar is negated, then promoted before the
                // shift.
                if (c != nullptr) return wrap_result(add_scalar(to_complex(negate(p)), *c));
                return wrap_result(add_scalar(negate(p), std::get<double>(s)));
            }
        });
    }

    static PyObject* multiply_forward(const Operand& x, const Operand& y) {
        // scale is wrapped directly, whereas add_scalar and multiply yield a Result that may carry
        // an error.
        if (const auto* f = std::get_if<double>(&y)) {
            return with_polynomial(x, [&](const auto& p) {
                using C = typename std::decay_t<decltype(p)>::Coefficient;
                return wrap(scale(p, C{*f}));
            });
        }
        if (const auto* c = std::get_if<quarvine::Complex>(&y))
            return with_polynomial(x, [&](const auto& p) { return wrap(scale(to_complex(p), *c)); });
        // Two operators or monomials give a monomial product rather than a polynomial.
        if (!is_polynomial(x) && !is_polynomial(y)) return multiply_monomials(x, y);
        if (!is_polynomial(x)) {
            // Only in a commutative family is a left monomial passed after the polynomial;
            // otherwise multiply(factor, p) keeps the written order of factors.
            if (commutative && std::holds_alternative<const Mono*>(x)) {
                const Mono& m = *std::get<const Mono*>(x);
                return with_polynomial(y, [&](const auto& p) { return wrap_result(multiply(p, m)); });
            }
            return with_factor(x, [&](const auto& factor) {
                return with_polynomial(y, [&](const auto& p) { return wrap_result(multiply(factor, p)); });
            });
        }
        if (!is_polynomial(y)) {
            return with_factor(y, [&](const auto& factor) {
                return with_polynomial(x, [&](const auto& p) { return wrap_result(multiply(p, factor)); });
            });
        }
        // Both operands are polynomials, promoted to a common kind.
        return with_common_kind(x, y, [](const auto& a, const auto& b) { return wrap_result(multiply(a, b)); });
    }

    // Calls `fn` with the operator or monomial of `x`.
    template <class Fn>
    static PyObject* with_factor(const Operand& x, Fn&& fn) {
        if (const auto* op = std::get_if<const Op*>(&x)) return fn(**op);
        return fn(*std::get<const Mono*>(x));
    }

    // The product of two operators or monomials: a monomial. A commutative
    // monomial on the left is handed over with the operator first.
    static PyObject* multiply_monomials(const Operand& x, const Operand& y) {
        return with_factor(x, [&](const auto& a) {
            return with_factor(y, [&](const auto& b) {
                using A = std::decay_t<decltype(a)>;
                using B = std::decay_t<decltype(b)>;
                // if constexpr keeps the swapped call from being instantiated for the
                // non-commutative family.
                if constexpr (commutative && std::is_same_v<A, Mono> && std::is_same_v<B, Op>) {
                    return wrap_result(multiply(b, a));
                } else {
                    return wrap_result(multiply(a, b));
                }
            });
        });
    }

    static PyObject* divide_forward(const Operand& x, const Operand& y) {
        if (const auto* f = std::get_if<double>(&y)) {
            // Example: dividing by 4.0 scales by 0.25. r is 0.0 only when f is infinite, and then
            // an operator or monomial gives the empty polynomial.
            const double r = 1.0 / *f;
            if (const auto* cp = std::get_if<const CP*>(&x)) return wrap(scale(**cp, quarvine::Complex{r, 0.0}));
            if (const auto* rp = std::get_if<const RP*>(&x)) return wrap(scale(**rp, r));
            return wrap(r == 0.0 ? RP{} : RP::of(monomial_of(x), r));
        }
        if (const auto* c = std::get_if<quarvine::Complex>(&y)) {
            // Uses 1/c = conj(c)/|c|². Example: c = 3+4i gives d = 25 and q = 0.12 - 0.16i.
            const double d = c->re * c->re + c->im * c->im;
            const quarvine::Complex q{c->re / d, -c->im / d};
            if (is_polynomial(x)) return with_polynomial(x, [&](const auto& p) { return wrap(scale(to_complex(p), q)); });
            return wrap(is_zero(q) ? CP{} : CP::of(monomial_of(x), q));
        }
        // A non-scalar divisor is not supported.
        Py_RETURN_NOTIMPLEMENTED;
    }

    static PyObject* power_of(const Operand& x, std::uint8_t n) {
        // The power of an operator is wrapped directly, while those of monomials and polynomials
        // return a Result.
        if (const auto* op = std::get_if<const Op*>(&x)) return wrap(power(**op, n));
        if (const auto* m = std::get_if<const Mono*>(&x)) return wrap_result(power(**m, n));
        return with_polynomial(x, [&](const auto& p) { return wrap_result(power(p, n)); });
    }

    static PyObject* negative_of(const Operand& x) {
        return with_polynomial(x, [](const auto& p) { return wrap(negate(p)); });
    }
};

template <class Family, class Value>
struct Slots {
    using A = Algebra<Family>;
    using Operand = typename A::Operand;
    using Forward = PyObject* (*)(const Operand&, const Operand&);

    // Forward call when `left` is ours; otherwise, with `right` ours and
    // `reflected` given, the reflected call on a scalar `left`.
    static PyObject* dispatch(PyObject* left, PyObject* right, Forward forward, Forward reflected) {
        // guarded turns any C++ exception from the routines into a Python exception.
        return guarded([&]() -> PyObject* {
            Operand other;
            if (const Value* self = value_of<Value>(left)) {
                // A Refused right operand falls through to the reflected attempt below, not
                // straight to NotImplemented.
                const Read read = A::classify(right, other);
                if (read == Read::Raised) return nullptr;
                if (read == Read::Value) {
                    PyObject* result = forward(Operand{self}, other);
                    if (result != Py_NotImplemented) return result;
                    // Py_RETURN_NOTIMPLEMENTED hands back a new reference, so a declined forward
                    // result must be released before trying the reflected path.
                    Py_DECREF(result);
                }
            }
            if (reflected != nullptr) {
                if (const Value* self = value_of<Value>(right)) {
                    // Only scalars are accepted on the left; algebraic left operands are handled
                    // by their own forward call.
                    const Read read = A::classify_scalar(left, other);
                    if (read == Read::Raised) return nullptr;
                    if (read == Read::Value) return reflected(other, Operand{self});
                }
            }
            Py_RETURN_NOTIMPLEMENTED;
        });
    }

    // s + x and s * x equal x + s and x * s.
    static PyObject* swapped_add(const Operand& s, const Operand& x) { return A::add_forward(x, s); }
    static PyObject* swapped_multiply(const Operand& s, const Operand& x) { return A::multiply_forward(x, s); }

    static PyObject* add(PyObject* l, PyObject* r) { return dispatch(l, r, A::add_forward, swapped_add); }
    static PyObject* subtract(PyObject* l, PyObject* r) {
        return dispatch(l, r, A::subtract_forward, A::subtract_reflected);
    }
    static PyObject* multiply(PyObject* l, PyObject* r) {
        return dispatch(l, r, A::multiply_forward, swapped_multiply);
    }
    static PyObject* divide(PyObject* l, PyObject* r) {
        // Division is defined only by a scalar, and with no reflected routine, scalar / x returns
        // NotImplemented.
        return dispatch(l, r, [](const Operand& x, const Operand& y) -> PyObject* {
            if (!A::is_scalar(y)) Py_RETURN_NOTIMPLEMENTED;
            return A::divide_forward(x, y);
        }, nullptr);
    }

    // x ** n for a whole n from 0 to 255 and no modulo; anything else is not ours.
    static PyObject* power(PyObject* base, PyObject* exponent, PyObject* modulo) {
        const Value* self = value_of<Value>(base);
        // Python passes Py_None as the modulo for two-argument pow, so three-argument pow is
        // declined.
        if (self == nullptr || modulo != Py_None) Py_RETURN_NOTIMPLEMENTED;
        const auto index = py::Object::steal(PyNumber_Index(exponent));
        if (!index) {
            // If discard_conversion_error clears the error, the exponent is simply not ours;
            // otherwise the exception propagates as null.
            if (!discard_conversion_error()) return nullptr;
            Py_RETURN_NOTIMPLEMENTED;
        }
        int overflow = 0;
        const long n = PyLong_AsLongAndOverflow(index.get(), &overflow);
        // Example: x ** 2.5, x ** -1 or x ** 256 return NotImplemented, so Python tries the
        // exponent's reflected power or raises TypeError.
        if (overflow != 0 || n < 0 || n > 255) Py_RETURN_NOTIMPLEMENTED;
        return guarded([&] { return A::power_of(Operand{self}, static_cast<std::uint8_t>(n)); });
    }

    static PyObject* negative(PyObject* self) {
        // No type check is needed, since Python only calls this slot on an instance of this class.
        return guarded([&] { return A::negative_of(Operand{&self_value<Value>(self)}); });
    }
};

}  // namespace

template <class Family, class Value>
void append_number_slots(std::vector<PyType_Slot>& slots) {
    using S = Slots<Family, Value>;
    // PyType_Slot stores each function as void*, so every entry is cast.
    slots.push_back({Py_nb_add, reinterpret_cast<void*>(S::add)});
    slots.push_back({Py_nb_subtract, reinterpret_cast<void*>(S::subtract)});
    slots.push_back({Py_nb_multiply, reinterpret_cast<void*>(S::multiply)});
    slots.push_back({Py_nb_true_divide, reinterpret_cast<void*>(S::divide)});
    slots.push_back({Py_nb_power, reinterpret_cast<void*>(S::power)});
    slots.push_back({Py_nb_negative, reinterpret_cast<void*>(S::negative)});
}

// Explicit instantiations for all four value types, so the template declared in the header links
// from other files.
#define QUARVINE_NUMBER_SLOTS(Family)                                                           \
    template void append_number_slots<Family, Types<Family>::Operator>(std::vector<PyType_Slot>&); \
    template void append_number_slots<Family, Types<Family>::Monomial>(std::vector<PyType_Slot>&); \
    template void append_number_slots<Family, Types<Family>::Real>(std::vector<PyType_Slot>&);     \
    template void append_number_slots<Family, Types<Family>::Complex>(std::vector<PyType_Slot>&);
// Instantiates the slots for both families, eight classes in all.
QUARVINE_NUMBER_SLOTS(Commutative)
QUARVINE_NUMBER_SLOTS(NonCommutative)

}  // namespace quarvine::bind
