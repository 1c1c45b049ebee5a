# SPDX-License-Identifier: MIT
"""Shared fixtures, and a time limit on every test (SIGALRM), since pytest-timeout is not a
Debian package; ctest puts a TIMEOUT on each whole file as well."""

import os
import pathlib
import signal
import subprocess

import pytest
from hypothesis import HealthCheck, settings

TEST_SECONDS = 60

# Property tests: no per-example deadline (a loaded machine is slow, not wrong); Hypothesis prints
# the seed to rerun a failure with (pytest --hypothesis-seed=N).
settings.register_profile(
    "morlen", deadline=None, max_examples=300, suppress_health_check=[HealthCheck.too_slow], print_blob=True
)
settings.load_profile("morlen")


@pytest.fixture(autouse=True)
def time_limit(request):
    def expire(signum, frame):
        raise TimeoutError(f"{request.node.nodeid} ran longer than {TEST_SECONDS} s")

    previous = signal.signal(signal.SIGALRM, expire)
    signal.alarm(TEST_SECONDS)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


@pytest.fixture(scope="session")
def morlen_binary():
    """The command `morlen` that ctest passes in MORLEN_BINARY (the tests that need it skip
    without it, e.g. when run against an installed package)."""
    path = os.environ.get("MORLEN_BINARY")
    if not path:
        pytest.skip("MORLEN_BINARY is not set")
    return pathlib.Path(path)


@pytest.fixture
def run_command(morlen_binary, tmp_path):
    """run_command(mode, data) runs `morlen mode input output` on data and returns the output."""
    counter = iter(range(1_000_000))

    def run(mode, data):
        n = next(counter)
        source, target = tmp_path / f"in{n}", tmp_path / f"out{n}"
        source.write_bytes(data)
        # Under scripts/sanitize.sh the interpreter has the sanitizers' runtime preloaded; the
        # command links its own.
        environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        result = subprocess.run(
            [morlen_binary, mode, source, target], capture_output=True, timeout=60, check=False, env=environment
        )
        assert result.returncode == 0, result.stderr
        return target.read_bytes()

    return run
