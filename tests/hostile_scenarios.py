"""Scenarios for the sweep of hostile_sweep.py that no single argument makes:
get_relaxation with an objective whose conversion changes the call's other
arguments, and operations that log while the logging handler misbehaves."""

import gc
import sys

import quarvine
from hostile_callables import Entry
from hostile_values import HostileError, HostileInterrupt, Mutating, _raiser
from hostile_world import WORLDS


def mutating_argument_entries(world):
    """get_relaxation with an objective whose conversion changes the other
    arguments of the same call."""
    w = world
    entries = []

    def call(target, how):
        variables = [w.x, w.y]
        constraints = [w.x >= 0, w.y * w.y == w.y]
        moments = [w.x + w.y >= 0.1]
        rules = {w.x * w.x: w.identity}
        owner = {"variables": variables, "constraints": constraints, "moments": moments, "rules": rules}[target]
        return quarvine.get_relaxation(variables, 1, Mutating(owner, how), substitutions=rules,
                                       operator_constraints=constraints, moment_constraints=moments)

    for target in ("variables", "constraints", "moments", "rules"):
        for how in ("append", "clear"):
            entries.append(Entry(f"get_relaxation[{w.flag}] with an objective that changes the {target} ({how})",
                                 [], lambda args, t=target, h=how: call(t, h)))
    return entries


class HostileHandler:
    """A logging handler that fails, or calls back into quarvine, on every record."""

    def __init__(self, behaviour):
        import logging

        self.handler = type("Handler", (logging.Handler,), {"emit": lambda h, record: behaviour(record)})()
        self.handler.setLevel(logging.DEBUG)

    def __enter__(self):
        import logging

        self.logger = logging.getLogger("quarvine")
        self.saved = (self.logger.level, self.logger.propagate, sys.unraisablehook, list(self.logger.handlers))
        self.logger.setLevel(logging.DEBUG)
        self.logger.propagate = False
        self.logger.addHandler(self.handler)
        sys.unraisablehook = lambda unraisable: None
        return self

    def __exit__(self, *exc):
        self.logger.level, self.logger.propagate, sys.unraisablehook, self.logger.handlers[:] = self.saved


def logging_entries(world):
    """Operations that log, while the handler misbehaves."""
    w = world
    depth = [0]

    def reenter(record):
        if depth[0] > 2:
            return
        depth[0] += 1
        try:
            quarvine.get_relaxation([w.x, w.y], 1, w.x * w.y + w.y * w.x, substitutions={w.x: w.y, w.y: w.x})
        except ValueError:
            pass
        finally:
            depth[0] -= 1
        (w.x - w.x) + 1

    def clear_handlers(record):
        import logging

        logging.getLogger("quarvine").handlers.clear()
        logging.getLogger("quarvine").setLevel(logging.CRITICAL)
        gc.collect()

    behaviours = {
        "raises": _raiser(HostileError, "emit"),
        "interrupts": _raiser(HostileInterrupt, "emit"),
        "runs out of memory": _raiser(MemoryError, "emit"),
        "re-enters": reenter,
        "removes itself": clear_handlers,
    }
    operations = {
        "get_relaxation": lambda: quarvine.get_relaxation(
            [w.x, w.y], 1, w.x * w.y + w.y * w.x, substitutions={w.x * w.x: w.identity},
            operator_constraints=[w.x >= 0], moment_constraints=[w.x + w.y >= 0.1]),
        "zero + 1": lambda: w.real_zero + 1,
    }
    entries = []
    for behaviour_name, behaviour in behaviours.items():
        for operation_name, operation in operations.items():
            def run(args, b=behaviour, o=operation):
                with HostileHandler(b):
                    return o()

            entries.append(Entry(f"{operation_name}[{w.flag}] while the logging handler {behaviour_name}", [], run,
                                 tolerant=True))
    return entries


def scenario_entries():
    return [entry for world in WORLDS for entry in mutating_argument_entries(world) + logging_entries(world)]
