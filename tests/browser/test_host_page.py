"""The installed host page in headless Chromium: the Vandrel sub-menu follows the strategy menu."""

import functools
import http.server
import os
import shutil
import threading
from pathlib import Path

import pytest

from conftest import run_python

pytestmark = pytest.mark.browser

HOST = Path(__file__).resolve().parent.parent.parent / "host"
STREETS = [["1", "1/6"], ["2", "7/12"], ["3", "13/18"], ["4", "19/24"], ["5", "25/30"], ["6", "31/36"]]


@pytest.fixture
def installed_ui(tmp_path):
    ui = tmp_path / "ui"
    ui.mkdir()
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(HOST / name, ui / name)
    result = run_python(f"import sys\nsys._MEIPASS = {str(ui)!r}\nimport Menugraft\n", cwd=tmp_path, fakes=False)
    assert (result.returncode, result.stdout) == (0, ""), result.stderr
    return ui


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


@pytest.fixture
def page_url(installed_ui):
    handler = functools.partial(QuietHandler, directory=str(installed_ui))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/index.html"
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.fixture
def browser_page(page_url, monkeypatch):
    """The page, loaded, and the list of script errors and console errors it reports."""
    chromium = shutil.which("chromium")
    if chromium is None:
        pytest.skip("Chromium is not on PATH: install Debian's package with `sudo apt-get install chromium`")
    from playwright.sync_api import sync_playwright

    # Under `make sanitize` the sanitizer runtimes are preloaded for Python; Playwright's driver and
    # Chromium, which are not built with them, start without.
    monkeypatch.delenv("LD_PRELOAD", raising=False)

    # Chromium's sandbox refuses to start as root.
    args = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
    errors = []
    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=chromium, headless=True, args=args)
        try:
            page = browser.new_page()
            page.on("pageerror", lambda error: errors.append(str(error)))
            page.on("console", lambda message: message.type == "error" and errors.append(message.text))
            page.goto(page_url)
            yield page, errors
        finally:
            browser.close()


def options(select):
    return select.locator("option").evaluate_all(
        "options => options.map(o => [o.value, o.textContent, o.disabled, o.selected])"
    )


def test_vandrel_sub_menu_follows_the_strategy_menu(browser_page, tmp_path):
    page, errors = browser_page
    strategy = page.locator("#option_menu_strategy")
    container = page.locator("#option_menu_DS_vandrel_container")
    menu = page.locator("#option_menu_DS_vandrel")

    labels = [[value, label] for value, label, *_ in options(strategy)]
    assert labels[labels.index(["Meridane", "Meridane"]) + 1] == ["Vandrel", "Vandrel"]
    assert container.is_hidden()
    assert menu.get_attribute("name") == "option_menu_DS_vandrel"

    strategy.select_option("Vandrel")
    assert container.is_visible()
    assert menu.get_attribute("required") == "required"
    assert options(menu) == [["", "The double street to leave open:", True, True]] + [
        [value, label, False, False] for value, label in STREETS
    ]
    # Required while the prompt is chosen: the host's form cannot be sent without a double street.
    assert menu.evaluate("select => select.validity.valueMissing") is True
    menu.select_option("4")
    assert menu.input_value() == "4"
    page.screenshot(path=tmp_path / "vandrel-chosen.png")

    strategy.select_option("Tollovar")
    assert container.is_hidden()
    assert "hidden" in container.get_attribute("class").split()
    assert menu.get_attribute("required") is None
    assert menu.input_value() == ""
    # The host's own sub-menus still work beside the new one.
    assert page.locator("#tollovar_center_container").is_visible()
    page.screenshot(path=tmp_path / "other-chosen.png")

    assert errors == []
    for name in ("vandrel-chosen.png", "other-chosen.png"):
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
