"""The hostile-input sweep run by test_hostile_inputs.py in a child process.

Every public callable of quarvine's extension (module functions, methods,
getters, number, comparison, mapping and text slots, found through dir() and
__text_signature__, plus hand-written entries for what introspection misses)
is called with arguments of every wrong kind. Each call must return a
plausible result or raise one of the exception types the API documents; an
error that a hostile object raised must be the one that reaches the caller
when it must propagate. Before each call the case's description is written
(unbuffered) to the log file named on the command line, so that a crash
names the case that caused it. Findings are printed, one per line, as
"FINDING <case>: <what happened>"; the exit status is 1 when there are any.

Usage: python hostile_sweep.py LOG_FILE [EXAMPLES]
EXAMPLES is the number of hypothesis examples of random argument
combinations after the systematic pass (default 300).
"""

import faulthandler
import gc
import os
import sys

from hostile_callables import ALLOWED, INTERNAL_ERROR, MISSING, all_entries, expected_error, is_ours
from hostile_scenarios import scenario_entries
from hostile_values import RAISED, must_propagate, plain_hostiles
from hostile_world import COMMUTATIVE, NONCOMMUTATIVE, WORLDS, family_hostiles, world_of

# --- Running and judging the cases -------------------------------------------

LOG_FD = None


def note_case(text):
    """Writes the case about to run to the log, unbuffered, so a crash names it."""
    os.write(LOG_FD, (text.replace("\n", " ") + "\n").encode("utf-8", "backslashreplace"))


def judge(entry, args, outcome, result, raised):
    """None when the call ended acceptably, else what went wrong."""
    if isinstance(outcome, INTERNAL_ERROR):
        return f"InternalError {outcome}"
    if isinstance(outcome, SystemError):
        return f"SystemError {outcome}"
    propagating = [e for e in raised if must_propagate(e)]
    if entry.tolerant and (outcome is None or any(outcome is e for e in raised) or isinstance(outcome, ALLOWED)):
        return None
    if propagating:
        if outcome is None:
            return f"the hostile {propagating[0]!r} was swallowed"
        if not any(outcome is e for e in propagating):
            return f"raised {type(outcome).__name__}({outcome}) instead of the hostile {propagating[0]!r}"
        return None
    if outcome is None:
        return entry.expect(result, args) if entry.expect else None
    if any(outcome is e for e in raised):
        method = str(outcome)
        if method in entry.own_ok:
            return None
        return f"the hostile object's own {type(outcome).__name__} from {method} escaped"
    if isinstance(outcome, ALLOWED + tuple(entry.extra)):
        return None
    return f"raised {type(outcome).__name__}: {outcome}"


def text_of(receiver):
    try:
        return repr(receiver) if is_ours(receiver) and type(receiver).__repr__ is not object.__repr__ else None
    except BaseException as error:  # judged by the __repr__ case itself
        return repr(error)


class Sweep:
    def __init__(self):
        self.findings = {}
        self.cases = 0
        self.texts = {}

    def run(self, entry, args, arg_names, expected=None):
        if entry.skip is not None and entry.skip(args):
            return
        description = f"{entry.name} with {', '.join(arg_names)}" if arg_names else entry.name
        receiver = entry.receiver
        if receiver is not None and id(receiver) not in self.texts:
            self.texts[id(receiver)] = (receiver, text_of(receiver))
        RAISED.clear()
        self.cases += 1
        note_case(description)
        if self.cases % 500 == 1:  # a case that hangs ends the sweep within a minute
            faulthandler.dump_traceback_later(60, exit=True)
        outcome = result = None
        try:
            result = entry.invoke(args)
        except BaseException as error:
            outcome = error
        problem = judge(entry, args, outcome, result, list(RAISED))
        if problem is None and expected is not None and not RAISED and type(outcome) is not expected:
            what = "returned" if outcome is None else f"raised {type(outcome).__name__}({outcome})"
            problem = f"{what} where {expected.__name__} is documented"
        RAISED.clear()
        del result, outcome
        if receiver is not None and text_of(receiver) != self.texts[id(receiver)][1]:
            problem = (problem or "") + " (the receiver changed)"
        if problem:
            key = f"{entry.name}: {problem}"
            self.findings.setdefault(key, description)
        if self.cases % 2000 == 0:
            gc.collect()


FEW = {"None", "str", "2**64", "-1", "256", "nan", "-inf", "1j", "True", "object", "raising-__float__-HostileError",
       "raising-__index__-HostileInterrupt", "raising-__complex__-MemoryError", "wrong-__float__"}


def hostile_pool(world):
    return plain_hostiles() + family_hostiles(world)


def entry_world(entry):
    if entry.receiver is not None:
        return world_of(entry.receiver)
    return NONCOMMUTATIVE if "[hermitian]" in entry.name else COMMUTATIVE


def wrapped(valid, name, factory):
    """Hostile values placed inside a valid list or dict argument."""
    if isinstance(valid, list):
        yield f"[{name}]", lambda: [factory()]
        yield f"[valid, {name}]", lambda: valid + [factory()]
    elif isinstance(valid, dict) and valid:
        key, value = next(iter(valid.items()))

        def as_key():
            hostile = factory()
            try:
                return {**valid, hostile: value}
            except BaseException:  # unhashable, or a hash that raises
                return None

        yield f"{{{name}: valid}}", as_key
        yield f"{{valid: {name}}}", lambda: {**valid, key: factory()}


def systematic(sweep, entries):
    """Each entry with one hostile value at each parameter, the others valid.
    The first receiver of each class and family meets every hostile value,
    the other receivers a few of them (and the random combinations)."""
    pools = {id(world): hostile_pool(world) for world in WORLDS}
    few = [(name, factory) for name, factory in plain_hostiles() if name in FEW]
    for entry in entries:
        pool = pools[id(entry_world(entry))] if entry.primary else few
        valid = [v for _, v in entry.params]
        if not entry.params:
            sweep.run(entry, [], [])
            continue
        sweep.run(entry, valid, ["all valid"])
        for i, (param, good) in enumerate(entry.params):
            choices = list(pool) + [("left out", lambda: MISSING)] + list(wrapped(good, "h", lambda: None))
            for name, factory in pool:
                choices += [(n.replace("h", name, 1), f) for n, f in wrapped(good, "h", factory)]
            for name, factory in choices:
                value = factory()
                if value is None and name.startswith("{"):
                    continue
                args = list(valid)
                args[i] = value
                sweep.run(entry, args, [f"{param}={name}"], expected_error(entry, param, value))


def randomized(sweep, entries, examples):
    """Random combinations of valid and hostile arguments, drawn by hypothesis."""
    from hypothesis import HealthCheck, given, settings
    from hypothesis import strategies as st

    pools = {id(world): hostile_pool(world) for world in WORLDS}
    with_params = [e for e in entries if e.params]

    @settings(max_examples=examples, derandomize=True, deadline=None, database=None,
              suppress_health_check=list(HealthCheck))
    @given(st.data())
    def combination(data):
        entry = data.draw(st.sampled_from(with_params), label="entry")
        pool = pools[id(entry_world(entry))]
        args, names = [], []
        for param, good in entry.params:
            choices = [("valid", lambda g=good: g)] + pool
            name, factory = data.draw(st.sampled_from(choices), label=param)
            args.append(factory())
            names.append(f"{param}={name}")
        sweep.run(entry, args, names)

    combination()


def main():
    global LOG_FD
    import logging

    faulthandler.enable()
    # The warnings that hostile operands cause ("... was added to a zero
    # polynomial") still pass the bridge, but are not printed.
    logging.getLogger("quarvine").addHandler(logging.NullHandler())
    logging.getLogger("quarvine").propagate = False
    LOG_FD = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    examples = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    note_case("building the list of callables")
    entries, problems = all_entries()
    entries += scenario_entries()
    sweep = Sweep()
    systematic(sweep, entries)
    randomized(sweep, entries, examples)
    faulthandler.cancel_dump_traceback_later()
    note_case("done")
    for problem in problems:
        print(f"FINDING {problem}")
    for key, description in sorted(sweep.findings.items()):
        print(f"FINDING {key}  [first case: {description}]")
    print(f"{sweep.cases} cases over {len(entries)} callables", file=sys.stderr)
    return 1 if problems or sweep.findings else 0


if __name__ == "__main__":
    sys.exit(main())
