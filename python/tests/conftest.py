# SPDX-License-Identifier: MIT
"""Fixtures for the package's tests: every test runs on the simulated board."""

import os
import sys

import pytest

# The package of this source tree, unless the run is meant for an installed one.
if not os.environ.get("TARNIX_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import tarnix  # noqa: E402

SOURCE_DIR = os.environ.get(
    "TARNIX_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)


@pytest.fixture(scope="session")
def lib():
    return tarnix.load(sim=True)


@pytest.fixture
def board(lib):
    """The built-in default board, fresh for each test; its modules closed after it."""
    b = tarnix.sim_board()
    yield b
    b.close()
    # A test that opened a module by hand must not leave it to the next one.
    for in_use, close in (
        (lib.i2c_InUse, lib.i2c_Close),
        (lib.ad79x8_InUse, lib.ad79x8_Close),
        (lib.spi_InUse, lib.spi_Close),
        (lib.rcservo_InUse, lib.rcservo_Close),
        (lib.pwm_InUse, lib.pwm_Close),
    ):
        if in_use():
            close()
    for port in range(4):
        if lib.com_InUse(port):
            lib.com_Close(port)
