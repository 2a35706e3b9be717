"""Writing relaxations as SDPA sparse files (.dat-s), the input format of SDPA, CSDP, SDPT3 and
many other semidefinite programming solvers."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import IO, Any

import numpy as np
import scipy.sparse as sp

from quarvine._assembly import ReducedSdp, is_maximize, reduced_sdp

__all__ = ["SdpaExport", "write_sdpa"]


@dataclass(frozen=True)
class SdpaExport:
    """What a written file means: the file minimises c.x; the relaxation's bound is
    `sign * (optimal value of the file) + offset`. `variables[i]` names the moment (or the real
    or imaginary part of one) that the file's variable x_(i+1) stands for."""

    variables: list[str]
    sign: float
    offset: float

    def bound(self, optimal_value: float) -> float:
        """The relaxation's bound from the optimal value that a solver reports for the file."""
        return self.sign * optimal_value + self.offset


def write_sdpa(relaxation: Any, file: str | os.PathLike | IO[str], *, sense: str = "maximize") -> SdpaExport:
    """Write a relaxation from `get_relaxation` as an SDPA sparse file.

    The file states: minimise c.x subject to F_1 x_1 + ... + F_m x_m - F_0 positive
    semidefinite, block by block. Its variables are the moments of the relaxation (a real and
    an imaginary part for a moment that is not real, through the real embedding of Hermitian
    matrices), without those that the moment equalities fix, such as the normalisation
    <I_k> = 1, whose values move into F_0. The blocks are the moment matrices, the localising
    matrices of operator inequalities and, last, one diagonal block that holds the moment
    inequalities and every remaining equality as a pair of opposite inequalities. Comment lines
    at the top of the file say how to turn the file's optimum into the bound, and which moment
    each variable stands for. `sense` is the relaxation's: "maximize" (the file minimises the
    negated objective) or "minimize"."""
    sign = -1.0 if is_maximize(sense) else 1.0
    reduced = reduced_sdp(relaxation)
    labels = np.asarray(reduced.data.coordinates.labels(), dtype=object)[reduced.free.indices]
    export = SdpaExport(labels.tolist(), sign, reduced.offset)
    if isinstance(file, (str, os.PathLike)):
        with open(file, "w", encoding="utf-8") as stream:
            _write(stream, reduced, sign, export)
    else:
        _write(file, reduced, sign, export)
    return export


def _write(stream: IO[str], r: ReducedSdp, sign: float, export: SdpaExport) -> None:
    count = r.free.shape[1]
    blocks = [(block.size, block.constant, block.matrix) for block in r.blocks]
    diagonal = sp.vstack([r.inequalities, r.equalities, -r.equalities], format="csr")
    diagonal_values = np.concatenate([r.inequality_values, r.equality_values, -r.equality_values])

    stream.write('" quarvine relaxation in SDPA sparse format\n')
    stream.write(f'" bound = {export.sign:+g} * (optimal value) {export.offset:+.17g}\n')
    for i, label in enumerate(export.variables, start=1):
        stream.write(f'" x{i} = {label}\n')
    sizes = [size for size, _, _ in blocks] + ([-diagonal.shape[0]] if diagonal.shape[0] else [])
    stream.write(f"{count}\n{len(sizes)}\n{' '.join(map(str, sizes))}\n")
    stream.write(" ".join(_number(v) for v in sign * r.objective) + "\n")

    for number, (size, constant, matrix) in enumerate(blocks, start=1):
        _write_entries(stream, number, size, -constant, matrix)
    if diagonal.shape[0]:
        # A diagonal block: position k of the vector is the k-th diagonal entry.
        n = diagonal.shape[0]
        on_diagonal = np.arange(n) * (n + 1)
        constant = np.zeros(n * n)
        constant[on_diagonal] = diagonal_values
        placement = sp.csr_matrix((np.ones(n), (on_diagonal, np.arange(n))), shape=(n * n, n))
        _write_entries(stream, len(sizes), n, constant, placement @ diagonal)


def _write_entries(stream: IO[str], block: int, size: int, constant: np.ndarray, matrix: sp.csr_matrix) -> None:
    """The upper triangle of F_0 (from `constant`, already negated) and of every F_i (the i-th
    column of `matrix`), positions being column-major indices into the block."""
    position = np.flatnonzero(constant)
    lines = [(np.zeros(len(position), dtype=np.int64), position, constant[position])]
    coo = matrix.tocoo()
    lines.append((coo.col + 1, coo.row, coo.data))
    variable = np.concatenate([v for v, _, _ in lines])
    position = np.concatenate([p for _, p, _ in lines])
    value = np.concatenate([d for _, _, d in lines])
    row, col = position % size, position // size
    keep = (row <= col) & (value != 0)
    table = np.column_stack(
        [variable[keep], np.full(np.count_nonzero(keep), block), row[keep] + 1, col[keep] + 1]
    )
    order = np.lexsort((table[:, 3], table[:, 2], table[:, 0]))
    for (v, b, i, j), x in zip(table[order].tolist(), value[keep][order].tolist()):
        stream.write(f"{v} {b} {i} {j} {_number(x)}\n")


def _number(value: float) -> str:
    return repr(float(value))
