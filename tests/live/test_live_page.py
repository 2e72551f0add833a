# SPDX-License-Identifier: MIT
"""The live page in headless Chromium: a served board's servo dial follows a motion, and a
program run with TARNIX_SIM_VIEW shows its I2C transactions and takes the ranger slider
into its next reading."""
import os
import struct
import tempfile
import threading
import time

import pytest
from live_support import Rangefinder, Server

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROBOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scenes", "robot.toml")
SCREENSHOTS = os.environ.get("TARNIX_SCREENSHOT_DIR", tempfile.gettempdir())


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("TARNIX_CHROMIUM", "/usr/bin/chromium")
    profile = tempfile.mkdtemp(prefix="tarnix-chromium-")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--window-size=1400,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses its sandbox to root
    service = webdriver.ChromeService(executable_path=os.environ.get("TARNIX_CHROMEDRIVER", "/usr/bin/chromedriver")) \
        if hasattr(webdriver, "ChromeService") else None
    driver = webdriver.Chrome(options=options, service=service) if service else webdriver.Chrome(options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()


def wait_for(driver, what, timeout=15):
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: what(d))


def attribute(driver, element_id, name):
    """Read through the page's script: the page redraws its parts as updates come."""
    return driver.execute_script(
        "const e = document.getElementById(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
        element_id, name)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def test_a_servo_dial_follows_a_play_mode_motion(browser):
    with Server(scene=ROBOT) as server:
        browser.get(f"http://{server.address}/")
        wait_for(browser, lambda d: d.find_element(By.ID, "conn").text == "live")
        start = int(wait_for(browser, lambda d: attribute(d, "servo-0", "data-position")))
        assert start == 1000  # the scene's feedback servo on channel 0

        done = {}
        mover = threading.Thread(target=lambda: done.update(
            r=server.tool("servo", "move", "0", "2000", "--time", "1500", "--type", "0")))
        mover.start()
        seen = []
        moving = None
        end = time.monotonic() + 15  # ends sooner: when the command is done and the dial there
        while time.monotonic() < end and (mover.is_alive() or not seen or seen[-1] != 2000):
            seen.append(int(attribute(browser, "servo-0", "data-position")))
            if 1400 < seen[-1] < 1600 and not moving:
                moving = os.path.join(SCREENSHOTS, "live-served-board-moving.png")
                browser.save_screenshot(moving)
            time.sleep(0.05)
        mover.join()
        assert done["r"].returncode == 0, done["r"].stderr
        # The dial passed through the motion's frames on its way, in order, and stopped
        # at the target.
        between = sorted({p for p in seen if 1000 < p < 2000})
        assert len(between) >= 5, seen
        assert seen == sorted(seen), seen
        assert seen[-1] == 2000
        assert moving and png_size(moving)[0] >= 800  # the board caught mid-motion
        cmd = int(attribute(browser, "servo-0", "data-commanded"))
        assert cmd == 2000
        # A served board keeps wall time: the page's speed, over half a second, is about 1
        # once the board has been idle a while (on a loaded or instrumented build the
        # commands may run slower than real time, never faster).
        time.sleep(1.2)
        speed = float(browser.find_element(By.ID, "speed").text)
        assert 0.5 < speed < 1.5, speed
        path = os.path.join(SCREENSHOTS, "live-served-board.png")
        browser.save_screenshot(path)
        assert png_size(path) == (1400, 1000) or png_size(path)[0] >= 800


def test_a_program_view_shows_its_i2c_and_takes_the_ranger_slider(browser):
    with Rangefinder() as program:
        browser.get(f"http://{program.address}/")
        wait_for(browser, lambda d: d.find_element(By.ID, "conn").text == "live")
        assert program.measure() == 123  # the default board: an object at 1230 mm
        # The page is served from the program's own accesses: the next measurement, as a
        # user presses ENTER again, brings the first one's transactions to it.
        time.sleep(0.3)
        assert program.measure() == 123
        log = wait_for(browser, lambda d: "0x70 R+" in d.find_element(By.ID, "i2c-0").text
                       and d.find_element(By.ID, "i2c-0").text)
        lines = log.splitlines()
        assert "S 0x70 W+ 0x02+ 0xff+ P" in lines  # the range setting, once at start
        assert "S 0x70 W+ 0x00+ 0x51+ P" in lines  # start a ranging, in cm
        assert "S 0x70 W+ 0x02+ Sr 0x70 R+ 0x00+ 0x7b- P" in lines  # the distance, 123 cm

        browser.execute_script(
            "const s = document.getElementById('ranger-mm'); s.value = 2000;"
            "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'));")
        status = wait_for(browser, lambda d: d.find_element(By.ID, "status").get_attribute("data-result"))
        assert status in ("queued", "applied")
        assert program.measure() == 200
        time.sleep(0.3)
        assert program.measure() == 200
        wait_for(browser, lambda d: "0x00+ 0xc8- P" in d.find_element(By.ID, "i2c-0").text)
        path = os.path.join(SCREENSHOTS, "live-rangefinder.png")
        browser.save_screenshot(path)
        assert png_size(path)[0] >= 800
        rc, err = program.quit()
        assert rc == 0
        assert f"the board's live view is at http://{program.address}/" in err
