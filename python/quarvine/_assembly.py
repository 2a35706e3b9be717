"""Numeric data of a relaxation: real coordinates for its moments, its matrices as sparse
linear maps and its linear constraints, shared by the cvxpy bridge and the SDPA writer."""

from __future__ import annotations

from dataclasses import dataclass
from itertools import chain
from typing import Any

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError as error:  # pragma: no cover - exercised only without numpy or scipy
    raise ImportError(
        "quarvine's solver helpers need numpy and scipy: install quarvine[cvxpy]"
    ) from error


@dataclass(frozen=True)
class Coordinates:
    """The real coordinates x of a relaxation's moments.

    A real moment <k> is one coordinate; a moment that is not real is two, its real and its
    imaginary part. `real_column[i]` and `imag_column[i]` are the columns of the i-th canonical
    monomial (`imag_column[i]` is -1 for a real moment)."""

    monomials: list[Any]
    ordinal: dict[Any, int]
    real_column: np.ndarray
    imag_column: np.ndarray
    count: int

    def labels(self) -> list[str]:
        """One text per coordinate: "<k>", or "Re<k>" and "Im<k>"."""
        labels = [""] * self.count
        for monomial, re, im in zip(self.monomials, self.real_column, self.imag_column):
            if im < 0:
                labels[re] = f"<{monomial}>"
            else:
                labels[re], labels[im] = f"Re<{monomial}>", f"Im<{monomial}>"
        return labels

    def values(self, x: np.ndarray) -> dict[Any, float | complex]:
        """The moment of every canonical monomial at the coordinates x."""
        re = x[self.real_column]
        im = np.where(self.imag_column >= 0, x[self.imag_column], 0.0)
        if np.all(self.imag_column < 0):
            return dict(zip(self.monomials, re.tolist()))
        return dict(zip(self.monomials, (re + 1j * im).tolist()))


@dataclass(frozen=True)
class PsdBlock:
    """A matrix that must be positive semidefinite: column-major vec(M(x)) = matrix @ x.
    A Hermitian matrix is stored as its real symmetric embedding [[Re, -Im], [Im, Re]]."""

    name: str
    size: int
    matrix: sp.csr_matrix


@dataclass(frozen=True)
class SdpData:
    """A relaxation as real data: Re<objective> = objective @ x; every block of `psd_blocks`
    positive semidefinite; equalities @ x == equality_values; inequalities @ x >=
    inequality_values."""

    coordinates: Coordinates
    objective: np.ndarray
    psd_blocks: list[PsdBlock]
    equalities: sp.csr_matrix
    equality_values: np.ndarray
    inequalities: sp.csr_matrix
    inequality_values: np.ndarray


def assemble(relaxation: Any) -> SdpData:
    """The numeric data of a relaxation returned by `get_relaxation`."""
    exported = {
        index: matrix.as_row_col_data_format() for index, matrix in relaxation.moment_matrices.items()
    }
    coordinates = _coordinates(exported.values())
    is_complex = not relaxation.is_real

    blocks, zero_rows, first = [], [], 0
    for index, entries in exported.items():
        # The coordinates list the moment matrices' entries in order.
        ordinals = np.arange(first, first + len(entries))
        first += len(entries)
        size = relaxation.moment_matrices[index].size
        blocks.append(_psd_block(f"moment matrix {index}", size, entries, coordinates, is_complex, ordinals))
    for index, matrices in relaxation.localising_moment_matrices_inequalities.items():
        for n, matrix in enumerate(matrices):
            name = f"localising matrix of operator inequality {n} of moment matrix {index}"
            entries = matrix.as_row_col_data_format()
            blocks.append(_psd_block(name, matrix.size, entries, coordinates, is_complex))
    for index, matrices in relaxation.localising_moment_matrices_equalities.items():
        for n, matrix in enumerate(matrices):
            name = f"localising matrix of operator equality {n} of moment matrix {index}"
            triplets = _triplets(name, matrix.as_row_col_data_format(), coordinates, is_complex)
            zero_rows.append(_zero_rows(matrix.size, triplets, coordinates.count))

    functional = _Functionals(relaxation, coordinates)
    objective, imaginary = functional.row(relaxation.objective, "the objective")
    if imaginary is not None:
        raise ValueError("The objective is not real-valued on the moments of this relaxation.")

    equality_rows, equality_values = [], []
    for n, (polynomial, value) in enumerate(relaxation.moment_equalities):
        real, imaginary = functional.row(polynomial, f"the moment equality at index {n}")
        value = complex(value)
        equality_rows.append(real)
        equality_values.append(value.real)
        if imaginary is not None or value.imag != 0.0:
            equality_rows.append(imaginary if imaginary is not None else _empty_row(coordinates.count))
            equality_values.append(value.imag)
    for rows in zero_rows:
        equality_rows.append(rows)
        equality_values.extend([0.0] * rows.shape[0])

    inequality_rows, inequality_values = [], []
    for n, (polynomial, value) in enumerate(relaxation.moment_inequalities):
        what = f"the moment inequality at index {n}"
        real, imaginary = functional.row(polynomial, what)
        if imaginary is not None:
            raise ValueError(
                f"Can't express {what}: its polynomial {polynomial} is not real-valued, "
                "so `>=` has no meaning for it."
            )
        inequality_rows.append(real)
        inequality_values.append(float(value))

    return SdpData(
        coordinates=coordinates,
        objective=objective.toarray().ravel(),
        psd_blocks=blocks,
        equalities=_stack(equality_rows, coordinates.count),
        equality_values=np.asarray(equality_values, dtype=float),
        inequalities=_stack(inequality_rows, coordinates.count),
        inequality_values=np.asarray(inequality_values, dtype=float),
    )


def _coordinates(exports) -> Coordinates:
    monomials, real = [], []
    for entries in exports:
        monomials.extend(entries)
        real.extend(adjoint is None for _, adjoint in entries.values())
    real = np.asarray(real, dtype=bool)
    # Real parts first, in monomial order, then the imaginary parts of the non-real moments.
    real_column = np.arange(len(monomials), dtype=np.int64)
    imag_column = np.full(len(monomials), -1, dtype=np.int64)
    imag_column[~real] = len(monomials) + np.arange(np.count_nonzero(~real))
    return Coordinates(
        monomials=monomials,
        ordinal={monomial: i for i, monomial in enumerate(monomials)},
        real_column=real_column,
        imag_column=imag_column,
        count=len(monomials) + np.count_nonzero(~real),
    )


@dataclass(frozen=True)
class _Triplets:
    """Entries of a matrix as (row, column, coordinate, coefficient) arrays: the matrix is the
    sum over them of coefficient * x[coordinate] at (row, column)."""

    rows: np.ndarray
    cols: np.ndarray
    coordinate: np.ndarray
    value: np.ndarray


def _flatten(lists, dtype) -> np.ndarray:
    count = sum(map(len, lists))
    return np.fromiter(chain.from_iterable(lists), dtype=dtype, count=count)


def _triplets(
    name: str, entries: dict, coordinates: Coordinates, is_complex: bool, ordinals: np.ndarray | None = None
) -> _Triplets:
    """The triplets of one exported matrix, whose keys have the given ordinals among the
    coordinates' monomials (looked up when not given). An entry k with position map P and
    adjoint position map A contributes P<k> + A conj(<k>) = (P + A) Re<k> + i (P - A) Im<k>."""
    try:
        if ordinals is None:
            ordinals = np.fromiter((coordinates.ordinal[key] for key in entries), dtype=np.int64, count=len(entries))
    except KeyError as error:
        raise ValueError(
            f"The {name} holds the monomial {error.args[0]}, which is not a moment of the "
            "relaxation's moment matrices."
        ) from None
    dtype = complex if is_complex else float
    values = list(entries.values())
    maps = [(ordinals, [position for position, _ in values], 1.0)]
    adjoint = [i for i, (_, a) in enumerate(values) if a is not None]
    if adjoint:
        maps.append((ordinals[adjoint], [values[i][1] for i in adjoint], -1.0))

    parts = []
    for owners, triples, sign in maps:
        lengths = np.fromiter((len(rows) for rows, _, _ in triples), dtype=np.int64, count=len(triples))
        moment = np.repeat(owners, lengths)
        rows = _flatten([t[0] for t in triples], np.int64)
        cols = _flatten([t[1] for t in triples], np.int64)
        data = _flatten([t[2] for t in triples], dtype)
        parts.append((rows, cols, coordinates.real_column[moment], data))
        imag = coordinates.imag_column[moment]
        has_imag = imag >= 0
        if np.any(has_imag):
            parts.append((rows[has_imag], cols[has_imag], imag[has_imag], sign * 1j * data[has_imag]))
    return _Triplets(*(np.concatenate(arrays) for arrays in zip(*parts)))


def _psd_block(
    name: str, size: int, entries: dict, coordinates: Coordinates, is_complex: bool, ordinals: np.ndarray | None = None
) -> PsdBlock:
    t = _triplets(name, entries, coordinates, is_complex, ordinals)
    if not is_complex or not np.any(t.value.imag):
        position = t.rows + t.cols * size
        matrix = sp.csr_matrix((t.value.real, (position, t.coordinate)), shape=(size * size, coordinates.count))
        return PsdBlock(name, size, matrix)
    # The Hermitian matrix M is PSD exactly when [[Re M, -Im M], [Im M, Re M]] is.
    big = 2 * size
    re, im = t.value.real, t.value.imag
    rows = np.concatenate([t.rows, t.rows + size, t.rows + size, t.rows])
    cols = np.concatenate([t.cols, t.cols + size, t.cols, t.cols + size])
    position = rows + cols * big
    coordinate = np.tile(t.coordinate, 4)
    data = np.concatenate([re, re, im, -im])
    matrix = sp.csr_matrix((data, (position, coordinate)), shape=(big * big, coordinates.count))
    matrix.eliminate_zeros()
    return PsdBlock(name, big, matrix)


def _zero_rows(size: int, t: _Triplets, count: int) -> sp.csr_matrix:
    """Linear equalities stating that a Hermitian matrix is zero: its real part on and above
    the diagonal, its imaginary part above it; rows that say nothing are left out."""
    upper = t.rows <= t.cols
    strict = t.rows < t.cols
    keys = np.concatenate([t.rows[upper] * size + t.cols[upper], size * size + t.rows[strict] * size + t.cols[strict]])
    coordinate = np.concatenate([t.coordinate[upper], t.coordinate[strict]])
    data = np.concatenate([t.value[upper].real, t.value[strict].imag])
    keys, row = np.unique(keys, return_inverse=True)
    rows = sp.csr_matrix((data, (row, coordinate)), shape=(len(keys), count))
    rows.eliminate_zeros()
    return rows[np.diff(rows.indptr) > 0]


def _empty_row(count: int) -> sp.csr_matrix:
    return sp.csr_matrix((1, count))


def _stack(rows: list, count: int) -> sp.csr_matrix:
    return sp.vstack(rows, format="csr") if rows else sp.csr_matrix((0, count))


class _Functionals:
    """Linear functionals of the coordinates: Re<p> and Im<p> of a polynomial of moments."""

    def __init__(self, relaxation: Any, coordinates: Coordinates) -> None:
        self._split = relaxation.split_into_real_and_imaginary_parts
        self._coordinates = coordinates

    def row(self, polynomial: Any, what: str) -> tuple[sp.csr_matrix, sp.csr_matrix | None]:
        """(Re row, Im row or None when <polynomial> is real for every value of the moments)."""
        try:
            real, imaginary = self._split(polynomial)
        except ValueError as error:
            raise ValueError(f"Can't express {what} in the moments of this relaxation: {error}") from error
        return self._row(real, what), None if imaginary is None else self._row(imaginary, what)

    def _row(self, parts: dict, what: str) -> sp.csr_matrix:
        c = self._coordinates
        columns, data = [], []
        for monomial, (a, b) in parts.items():
            ordinal = c.ordinal.get(monomial)
            if ordinal is None:
                raise ValueError(f"Can't express {what}: the moment <{monomial}> is not in the moment matrices.")
            columns.append(c.real_column[ordinal])
            data.append(a)
            if b is not None:
                columns.append(c.imag_column[ordinal])
                data.append(b)
        return sp.csr_matrix((data, ([0] * len(data), columns)), shape=(1, c.count))


@dataclass(frozen=True)
class ReducedBlock:
    """A PSD block of the reduced data: vec(M) = constant + matrix @ z."""

    name: str
    size: int
    constant: np.ndarray
    matrix: sp.csr_matrix


@dataclass(frozen=True)
class ReducedSdp:
    """The data with every coordinate that the equalities fix eliminated: x = fixed + free @ z.
    Re<objective> = objective @ z + offset; every block's vec(M) = constant + matrix @ z."""

    data: SdpData
    fixed: np.ndarray
    free: sp.csc_matrix
    objective: np.ndarray
    offset: float
    blocks: list[ReducedBlock]
    equalities: sp.csr_matrix
    equality_values: np.ndarray
    inequalities: sp.csr_matrix
    inequality_values: np.ndarray

    def moments(self, z: np.ndarray) -> dict[Any, float | complex]:
        return self.data.coordinates.values(self.fixed + self.free @ z)


def eliminate_fixed_coordinates(data: SdpData, tolerance: float = 1e-9) -> ReducedSdp:
    """Solve every equality that involves a single unfixed coordinate for that coordinate,
    repeatedly, so normalizations and zero moments leave the problem; the other equalities
    stay. Raises ValueError when the equalities contradict each other."""
    count = data.coordinates.count
    rows, values = data.equalities.tocsr(), data.equality_values
    fixed = np.zeros(count, dtype=bool)
    value = np.zeros(count)
    pending = np.ones(rows.shape[0], dtype=bool)
    while True:
        unfixed = rows @ sp.diags((~fixed).astype(float))
        unfixed.eliminate_zeros()
        single = pending & (np.diff(unfixed.indptr) == 1)
        if not np.any(single):
            break
        index = np.flatnonzero(single)
        column = unfixed.indices[unfixed.indptr[index]]
        coefficient = unfixed.data[unfixed.indptr[index]]
        rhs = values[index] - rows[index] @ value
        column, first = np.unique(column, return_index=True)  # one row fixes each coordinate
        index = index[first]
        value[column] = rhs[first] / coefficient[first]
        fixed[column] = True
        pending[index] = False

    free_columns = np.flatnonzero(~fixed)
    free = sp.csc_matrix(
        (np.ones(len(free_columns)), (free_columns, np.arange(len(free_columns)))),
        shape=(count, len(free_columns)),
    )
    equalities, equality_values = _restrict(rows[pending], values[pending], value, free)
    empty = np.diff(equalities.indptr) == 0
    scale = np.maximum(1.0, np.abs(values[pending][empty]))
    if np.any(np.abs(equality_values[empty]) > tolerance * scale):
        raise ValueError("The equality constraints of this relaxation contradict each other: it is infeasible.")
    inequalities, inequality_values = _restrict(data.inequalities, data.inequality_values, value, free)
    violated = (np.diff(inequalities.indptr) == 0) & (inequality_values > tolerance)
    if np.any(violated):
        raise ValueError("An inequality of this relaxation fails for the values that its equalities fix: it is infeasible.")
    keep = np.diff(inequalities.indptr) > 0
    return ReducedSdp(
        data=data,
        fixed=value,
        free=free,
        objective=data.objective[free_columns],
        offset=float(data.objective @ value),
        blocks=[
            ReducedBlock(block.name, block.size, block.matrix @ value, (block.matrix @ free).tocsr())
            for block in data.psd_blocks
        ],
        equalities=equalities[~empty],
        equality_values=equality_values[~empty],
        inequalities=inequalities[keep],
        inequality_values=inequality_values[keep],
    )


def _restrict(rows: sp.csr_matrix, values: np.ndarray, fixed: np.ndarray, free: sp.csc_matrix):
    restricted = (rows @ free).tocsr()
    restricted.eliminate_zeros()
    return restricted, values - rows @ fixed


def is_maximize(sense: str) -> bool:
    """True for "maximize", False for "minimize"; ValueError for anything else."""
    if sense not in ("maximize", "minimize"):
        raise ValueError(f"sense must be 'maximize' or 'minimize', not {sense!r}")
    return sense == "maximize"


def reduced_sdp(relaxation: Any) -> ReducedSdp:
    """The relaxation's conic data with the coordinates its equalities fix eliminated."""
    return eliminate_fixed_coordinates(assemble(relaxation))
