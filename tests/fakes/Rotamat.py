"""Recording stand-in for the host's automation module.

Every operation, known or not, is recorded in `log` as (name, args, kwargs) and answered from `script`:
a value, a list of values given one per call, or a callable that receives the call's arguments.
An operation without a script answers None. List and dict arguments are recorded as copies, so the
log shows what the host was given at the moment of the call; `received` keeps the very objects passed,
for checks of identity.
"""

import copy

log = []
received = []
script = {}


class ScriptExhausted(AssertionError):
    """A scripted operation was called more often than its script allows."""


def reset():
    log.clear()
    received.clear()
    script.clear()


def record(name, args, kwargs):
    received.append((name, tuple(args), dict(kwargs)))
    log.append((name, tuple(_snapshot(a) for a in args), {k: _snapshot(v) for k, v in kwargs.items()}))


def answer(name, args, kwargs):
    scripted = script.get(name)
    if callable(scripted):
        return scripted(*args, **kwargs)
    if isinstance(scripted, list):
        if not scripted:
            raise ScriptExhausted(f"no answer left for {name}{args}")
        return scripted.pop(0)
    return scripted


def calls(name=None):
    """The logged calls, all of them or those of one operation."""
    return [entry for entry in log if name is None or entry[0] == name]


def _snapshot(value):
    return copy.deepcopy(value) if isinstance(value, (list, dict)) else value


class _Operation:
    def __init__(self, name):
        self.__name__ = name

    def __call__(self, *args, **kwargs):
        record(self.__name__, args, kwargs)
        return answer(self.__name__, args, kwargs)


def __getattr__(name):
    if name.startswith("__"):
        raise AttributeError(name)
    return _Operation(name)
