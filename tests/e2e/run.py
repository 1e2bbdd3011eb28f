#!/usr/bin/python3
"""Runs one end-to-end scenario in its own sandbox.

    run.py SCENARIO [--program PATH] [--artifacts DIR] [--service-domain D] [--support-host H]
                    [--identifier I] [--version V]
    run.py --list

The launcher re-executes itself inside new network, mount and PID namespaces (unshare; as root,
or through a user namespace otherwise), sets up the sandbox (harness/sandbox.py), runs the
scenario against the program and tears everything down. Exit codes: 0 passed, 1 failed,
3 deadline passed, 77 skipped (the program is not built).
"""

import argparse
import faulthandler
import importlib
import os
import pkgutil
import shutil
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep the source tree clean

INSIDE_FLAG = "--inside-sandbox"
SKIP = 77


def load_scenarios():
    import scenarios
    for mod in pkgutil.iter_modules(scenarios.__path__):
        importlib.import_module(f"scenarios.{mod.name}")
    return scenarios.REGISTRY


def parse(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("scenario", nargs="?")
    ap.add_argument("--program", default=None)
    ap.add_argument("--artifacts", default=None)
    ap.add_argument("--service-domain", default="perlo.example")
    ap.add_argument("--support-host", default="destek.tasmiro.example")
    ap.add_argument("--identifier", default="example.tasmiro.destek")
    ap.add_argument("--version", default="0.3.0")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--wm", choices=("openbox", "mutter"), default=None,
                    help="with --shell: the window manager to run")
    ap.add_argument("--shell", nargs=argparse.REMAINDER, default=None,
                    help="run this command inside a sandbox (service, bus and display up) instead")
    ap.add_argument(INSIDE_FLAG, action="store_true", help=argparse.SUPPRESS)
    return ap.parse_args(argv)


def enter_namespaces(argv):
    cmd = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() != 0:
        cmd += ["--user", "--map-root-user"]
    cmd += ["--", sys.executable, os.path.abspath(__file__), INSIDE_FLAG, *argv]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp(cmd[0], cmd)


def main(argv):
    args = parse(argv)
    registry = load_scenarios()
    if args.shell is not None:
        if not getattr(args, INSIDE_FLAG.strip("-").replace("-", "_")):
            enter_namespaces(argv)
        return run_shell(args)
    if args.list:
        for name, sc in sorted(registry.items()):
            print(f"{name}\tdeadline={sc.deadline}\tprogram={sc.needs_program}\twm={sc.wm or '-'}")
        return 0
    if not args.scenario or args.scenario not in registry:
        print(f"unknown scenario {args.scenario!r}; known: {', '.join(sorted(registry))}",
              file=sys.stderr)
        return 2
    sc = registry[args.scenario]
    program = os.path.abspath(args.program) if args.program else None
    if sc.needs_program and not (program and os.access(program, os.X_OK)):
        print(f"SKIP {sc.name}: the program is not built ({program})", file=sys.stderr)
        return SKIP
    missing = sc.missing() if sc.missing else None
    if missing:
        print(f"SKIP {sc.name}: {missing}", file=sys.stderr)
        return SKIP
    if not getattr(args, INSIDE_FLAG.strip("-").replace("-", "_")):
        enter_namespaces(argv)  # does not return
    return run_inside(sc, args, program)


def run_shell(args):
    """A sandbox for trying things by hand: the command gets the program's environment."""
    import subprocess
    from harness.sandbox import Sandbox, Settings
    artifacts = os.path.abspath(args.artifacts or os.path.join(os.getcwd(), "e2e-artifacts", "shell"))
    os.makedirs(artifacts, exist_ok=True)
    settings = Settings(args.service_domain, args.support_host, args.identifier, args.version)
    sandbox = Sandbox(artifacts, settings, keep_paths=(args.program, artifacts, HERE, os.getcwd()), wm=args.wm)
    try:
        sandbox.setup()
        env = dict(sandbox.env, PERLO_E2E_WORK=sandbox.work)
        return subprocess.run(args.shell or ["bash"], env=env).returncode
    finally:
        sandbox.teardown()


def run_inside(sc, args, program):
    from harness.driver import IDLE_CPU, Driver, ScenarioFailure
    from harness.sandbox import Sandbox, Settings, log

    artifacts = os.path.abspath(args.artifacts or os.path.join(os.getcwd(), "e2e-artifacts", sc.name))
    if os.path.isdir(artifacts):
        shutil.rmtree(artifacts)
    os.makedirs(artifacts)
    settings = Settings(args.service_domain, args.support_host, args.identifier, args.version)
    sandbox = Sandbox(artifacts, settings, keep_paths=(program, artifacts, HERE, os.getcwd()),
                      watcher=sc.watcher, wm=sc.wm)
    driver = None
    done = threading.Event()

    cpu_at_deadline = [None]

    def on_deadline():
        if done.is_set():
            return
        # A program that is still working (a busy machine runs the whole scenario slowly) gets
        # a third of the deadline more at a time, up to twice it; one that idles or hangs does not.
        try:
            used = driver.program_cpu() if driver else None
        except Exception:
            used = None
        was, cpu_at_deadline[0] = cpu_at_deadline[0], used
        if (used is not None and was is not None and used - was >= IDLE_CPU
                and time.monotonic() - started + sc.deadline / 3 <= 2 * sc.deadline):
            log(f"{sc.name} is past {time.monotonic() - started:.0f} s with its program still working "
                f"({used:.1f} s of CPU): waiting on")
            again = threading.Timer(sc.deadline / 3, on_deadline)
            again.daemon = True
            again.start()
            timers.append(again)
            return
        log(f"DEADLINE: {sc.name} did not finish within {time.monotonic() - started:.0f} s; threads:")
        faulthandler.dump_traceback(all_threads=True)
        try:
            if driver:
                driver.screenshot("deadline")
                driver.collect()
        except Exception as e:  # the run is ending anyway
            log(f"collecting artifacts failed: {e}")
        sys.stderr.flush()
        os._exit(3)  # PID 1 leaving ends every process of the namespace

    timer = threading.Timer(sc.deadline, on_deadline)
    timer.daemon = True
    # What the program has spent a third of the deadline before it, to tell at the deadline
    # whether it is still working.
    def sample():
        try:
            cpu_at_deadline[0] = driver.program_cpu() if driver else None
        except Exception:
            pass
    sampler = threading.Timer(sc.deadline * 2 / 3, sample)
    sampler.daemon = True
    timers = [timer, sampler]
    started = time.monotonic()
    timer.start()
    sampler.start()
    code = 1
    try:
        sandbox.setup()
        driver = Driver(sandbox, program, sc)
        sc.func(driver)
        code = 0
    except ScenarioFailure as e:
        log(f"FAIL {sc.name}: {e}")
    except Exception:
        log(f"ERROR {sc.name}:\n{traceback.format_exc()}")
    finally:
        if driver:
            if code != 0:
                try:
                    driver.screenshot("failure")
                except Exception as e:
                    log(f"failure screenshot: {e}")
            try:
                driver.stop_all()
                driver.collect()
            except Exception as e:
                log(f"collecting artifacts failed: {e}")
        try:
            sandbox.teardown()
        except Exception as e:
            log(f"teardown: {e}")
        done.set()
        for t in timers:
            t.cancel()
    log(f"{'PASS' if code == 0 else 'FAIL'} {sc.name} in {time.monotonic() - started:.1f} s; "
        f"artifacts in {artifacts}")
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
