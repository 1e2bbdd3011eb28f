"""End-to-end scenarios. Each module registers its scenarios with the decorator below.

CMake reads the decorator lines to register one CTest test per scenario, so keep each
`@scenario(...)` on a single line with the name as its first argument.
"""

from dataclasses import dataclass
from typing import Callable, Optional

REGISTRY = {}


@dataclass
class Scenario:
    name: str
    func: Callable
    deadline: int        # seconds for the whole run, sandbox set-up included
    needs_program: bool  # skipped (exit 77) when the program is not built
    watcher: bool        # a StatusNotifierWatcher is on the session bus
    build: str = "perlo"  # "e2e": run against perlo-e2e (tests/e2e/CMakeLists.txt)
    wm: str = None       # a window manager the sandbox runs: None, "openbox" or "mutter"
    # Says what the scenario lacks besides the program (skipped, exit 77), or None.
    missing: Optional[Callable[[], Optional[str]]] = None


def scenario(name, deadline=60, program=True, watcher=True, build="perlo", wm=None, missing=None):
    """Registers func under name. One function may be registered more than once (a line each),
    for instance once under each window manager; it finds its own in d.scenario.wm."""
    def register(func):
        if name in REGISTRY:
            raise ValueError(f"scenario {name} registered twice")
        REGISTRY[name] = Scenario(name, func, deadline, program, watcher, build, wm, missing)
        return func
    return register
