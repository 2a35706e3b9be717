// The two coefficient kinds: a 64-bit float and a complex pair of them, with
// the few operations polynomials need written once for both.
#pragma once

namespace quarvine {

// Plain (re, im) arithmetic: the product is (ac - bd) + (ad + bc)i with no
// special NaN or infinity recovery, unlike std::complex.
struct Complex {
    double re = 0.0;
    double im = 0.0;

    friend constexpr bool operator==(const Complex&, const Complex&) = default;
    friend constexpr Complex operator+(Complex a, Complex b) noexcept { return {a.re + b.re, a.im + b.im}; }
    friend constexpr Complex operator-(Complex a, Complex b) noexcept { return {a.re - b.re, a.im - b.im}; }
    friend constexpr Complex operator-(Complex a) noexcept { return {-a.re, -a.im}; }
    friend constexpr Complex operator*(Complex a, Complex b) noexcept {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
};

[[nodiscard]] constexpr bool is_zero(double value) noexcept { return value == 0.0; }
[[nodiscard]] constexpr bool is_zero(Complex value) noexcept { return value.re == 0.0 && value.im == 0.0; }

[[nodiscard]] constexpr double conjugate(double value) noexcept { return value; }
[[nodiscard]] constexpr Complex conjugate(Complex value) noexcept { return {value.re, -value.im}; }

[[nodiscard]] constexpr Complex to_complex(double value) noexcept { return {value, 0.0}; }
[[nodiscard]] constexpr Complex to_complex(Complex value) noexcept { return value; }

template <class T>
inline constexpr bool is_complex_v = false;
template <>
inline constexpr bool is_complex_v<Complex> = true;

}  // namespace quarvine
