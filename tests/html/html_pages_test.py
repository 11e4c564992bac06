#!/usr/bin/python3
"""The pages of reverse-blend-check --html, of reverse-blend-summary --html and
the index of scripts/drivers.sh (the summary's page of its rows), opened in a
real browser: headless Chromium, driven through Selenium and
chromedriver (Debian's chromium, chromium-driver, python3-selenium).

Runs the check on the real program, each run on the private Xvfb the check
starts: a PASS, a FAIL (driver_fixture ignoring the blend equation, its
renderer string holding <script>), an ERROR (a program that ends at once) and
a SKIP (the fixture hiding the extension); then scripts/drivers.sh on
llvmpipe and a lab display whose label holds markup, and the summary of the
four runs' records (--json).  Each page is checked
for what a person sees: every picture decoded at the frame's size, its
pixels (read back through a canvas) those of the PNG the run wrote beside it
(--png, --diff), the 2x views twice the size with their pixels kept sharp,
the verdict line the console's and in its status's colour, the cause, the
driver's strings shown as text (no script element, no script run), and
nothing fetched but the page itself (the Resource Timing entries and the
browser's own network log).  On the summary's pages: a row per run, each
thumbnail the mean of the pixels it stands for (magenta wherever one of them
is), the counts, and the filter by status showing only that status's rows.

Exits 0 when every check holds, 1 naming each that does not, and 77 (a
skip) when the browser, its driver or Selenium is missing.

usage: html_pages_test.py --check PATH --fixture PATH --drivers PATH --summary PATH
"""
import argparse
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    skip("python3-selenium is not installed for " + sys.executable)

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
for program, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
    if not os.access(program, os.X_OK):
        skip(package + " is not installed")

failures = []


def expect(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)
    return condition


def read_png(path):
    """(width, height, RGB bytes) of an 8-bit RGB, non-interlaced PNG, as
    reverse-blend-check writes them."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0), path + ": not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - 3] if x >= 3 else 0
            up = previous[x]
            corner = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                near = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                           (abs(estimate - corner), 2, corner))
                line[x] = (line[x] + near[2]) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, b"".join(rows)


MAGENTA = b"\xff\x00\xff"


def thumbnail(width, height, pixels, most=150):
    """The summary's thumbnail of an RGB picture: blocks of factor x factor
    pixels, each their mean (rounded down), or magenta where one of them is."""
    factor = max(1, (max(width, height) + most - 1) // most)
    small_width, small_height = (width + factor - 1) // factor, (height + factor - 1) // factor
    out = bytearray()
    for y in range(small_height):
        for x in range(small_width):
            block = [pixels[3 * (yy * width + xx):3 * (yy * width + xx) + 3]
                     for yy in range(y * factor, min(height, (y + 1) * factor))
                     for xx in range(x * factor, min(width, (x + 1) * factor))]
            if MAGENTA in block:
                out += MAGENTA
            else:
                out += bytes(sum(p[c] for p in block) // len(block) for c in range(3))
    return small_width, small_height, bytes(out)


def thumbnail_shown(browser, page, image, png_path):
    """The image is the summary's thumbnail of the PNG."""
    width, height, pixels = thumbnail(*read_png(png_path))
    natural = browser.execute_script(
        "return [arguments[0].naturalWidth, arguments[0].naturalHeight]", image)
    name = os.path.basename(png_path)
    expect(natural == [width, height],
           "%s: the thumbnail of %s is %dx%d (%s)" % (page, name, width, height, natural))
    shown = image_pixels(browser, image) if natural[0] > 0 else b""
    expect(shown == pixels, "%s: the thumbnail of %s has the mean of its pixels" % (page, name))
    return shown


def shown_rows(browser):
    return [row for row in browser.find_elements(By.CSS_SELECTOR, "#runs tr.run")
            if row.is_displayed()]


def run(arguments, environment, expected_status, what):
    """Runs a command; its standard output."""
    done = subprocess.run(arguments, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120)
    output = done.stdout.decode("utf-8", "replace")
    if not expect(done.returncode == expected_status,
                  "%s ends with status %d (%d)" % (what, expected_status, done.returncode)):
        print(output)
    return output


def last_line(text):
    return text.rstrip("\n").split("\n")[-1]


# The image's pixels as RGB, read back through a canvas, base64-encoded.
READ_PIXELS = """
const image = arguments[0];
const canvas = document.createElement('canvas');
canvas.width = image.naturalWidth;
canvas.height = image.naturalHeight;
const context = canvas.getContext('2d');
context.drawImage(image, 0, 0);
const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
let text = '';
for (let i = 0; i < rgba.length; i += 4)
    text += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
return btoa(text);
"""


def image_pixels(browser, image):
    return base64.b64decode(browser.execute_script(READ_PIXELS, image))


def image_shown_as(browser, page, image_id, png_path):
    """The image, at 1:1 and 2x, decodes at the PNG's size to its pixels."""
    width, height, pixels = read_png(png_path)
    for scale in (1, 2):
        found = browser.find_elements(By.ID, "%s-%dx" % (image_id, scale))
        if not expect(len(found) == 1, "%s: image %s-%dx is there" % (page, image_id, scale)):
            continue
        image = found[0]
        natural = browser.execute_script(
            "return [arguments[0].complete, arguments[0].naturalWidth, "
            "arguments[0].naturalHeight, arguments[0].getBoundingClientRect().width, "
            "arguments[0].getBoundingClientRect().height, "
            "getComputedStyle(arguments[0]).imageRendering]", image)
        complete, natural_width, natural_height, shown_width, shown_height, rendering = natural
        expect(complete and (natural_width, natural_height) == (width, height),
               "%s: %s-%dx decodes at %dx%d (%dx%d)" % (page, image_id, scale, width, height,
                                                        natural_width, natural_height))
        # The border is outside the image's own box.
        expect(round(shown_width) - 2 == width * scale and round(shown_height) - 2 == height * scale,
               "%s: %s-%dx is shown at %dx%d (%gx%g with its border)"
               % (page, image_id, scale, width * scale, height * scale, shown_width, shown_height))
        expect(rendering == "pixelated", "%s: %s-%dx keeps its pixels sharp (%s)"
               % (page, image_id, scale, rendering))
        if scale == 1 and natural_width > 0:
            expect(image_pixels(browser, image) == pixels,
                   "%s: %s's pixels are those of %s" % (page, image_id, os.path.basename(png_path)))


VERDICT_COLOURS = {"PASS": (26, 127, 55), "SKIP": (138, 109, 0), "FAIL": (198, 40, 40),
                   "ERROR": (106, 27, 154)}


def rgb(css_colour):
    """(r, g, b) of "rgb(r, g, b)" or an opaque "rgba(r, g, b, 1)"."""
    numbers = re.findall(r"[\d.]+", css_colour)
    if len(numbers) == 4 and float(numbers[3]) != 1:
        return None
    return tuple(int(n) for n in numbers[:3])


def fetched_nothing(browser, page, url):
    entries = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)")
    expect(entries == [], "%s: no resource fetched (%s)" % (page, entries))
    # The browser's own pages (its start page, say) are not the page's.
    requests = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent" and \
                message["params"].get("documentURL") == url:
            requests.append(message["params"]["request"]["url"])
    others = [request for request in requests
              if request != url and not request.startswith("data:")]
    expect(others == [], "%s: the browser asked for nothing but the page (%s)" % (page, others))
    expect(url in requests, "%s: the network log holds the page itself" % page)


def no_script_ran(browser, page):
    scripts = browser.execute_script("return document.querySelectorAll('script').length")
    expect(scripts == 0, "%s: no script element (%d)" % (page, scripts))
    title = browser.title
    expect(title.startswith("reverse-blend-check"), "%s: the title is its own (%s)" % (page, title))


def check_page(browser, name, html, console, status, cause, images, absent):
    url = "file://" + html
    browser.get_log("performance")  # what earlier pages asked for
    browser.get(url)
    verdict = browser.find_element(By.ID, "verdict")
    expect(verdict.text == last_line(console),
           "%s: the verdict line is the console's (%r)" % (name, verdict.text))
    colour = verdict.value_of_css_property("background-color")
    expect(rgb(colour) == VERDICT_COLOURS[status],
           "%s: the verdict line is in %s's colour (%s)" % (name, status, colour))
    first = browser.execute_script("return document.body.firstElementChild.id")
    expect(first == "verdict", "%s: the verdict line comes first (%s)" % (name, first))
    shown_cause = browser.find_element(By.ID, "cause").text
    expect(cause in shown_cause, "%s: the cause %r is shown (%r)" % (name, cause, shown_cause))
    # The colour buffer's bits as the console says them, where a frame was read.
    said = re.search(r"^Colour buffer: (\S+) bits", console, re.MULTILINE)
    bits = browser.find_elements(
        By.XPATH, "//table[@id='driver']//tr[th='Colour buffer bits (red/green/blue)']/td")
    expect([cell.text for cell in bits] == [said.group(1) if said else "not known"],
           "%s: the colour buffer's bits are the console's (%s)"
           % (name, [cell.text for cell in bits]))
    for image_id, png in images.items():
        image_shown_as(browser, name, image_id, png)
    for image_id in absent:
        expect(not browser.find_elements(By.ID, image_id + "-1x"),
               "%s: no %s image" % (name, image_id))
    fetched_nothing(browser, name, url)
    no_script_ran(browser, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--drivers", required=True)
    parser.add_argument("--summary", required=True)
    arguments = parser.parse_args()

    work = tempfile.mkdtemp(prefix="reverse-blend-html-")
    out = lambda name: os.path.join(work, name)
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    environment.setdefault("GALLIUM_DRIVER", "llvmpipe")
    hostile_renderer = "<script>document.title='owned'</script> llvmpipe"
    faulty = dict(environment, LD_PRELOAD=arguments.fixture,
                  DRIVER_FIXTURE_EQUATION="ignore", DRIVER_FIXTURE_RENDERER=hostile_renderer)
    hidden = dict(environment, LD_PRELOAD=arguments.fixture,
                  DRIVER_FIXTURE_EXTENSIONS="GL_ARB_multitexture GL_EXT_texture_env_add")

    runs = {}
    runs["pass"] = run([arguments.check, "--png", out("pass.png"), "--html", out("pass.html"),
                        "--json", out("pass.json"), "--name", "pass"],
                       environment, 0, "the PASS run")
    runs["fail"] = run([arguments.check, "--png", out("fail.png"), "--diff", out("fail-diff.png"),
                        "--html", out("fail.html"), "--json", out("fail.json"), "--name", "fail"],
                       faulty, 1, "the FAIL run")
    runs["error"] = run([arguments.check, "--program", "/bin/false", "--html", out("error.html"),
                         "--json", out("error.json"), "--name", "error"],
                        environment, 2, "the ERROR run")
    runs["skip"] = run([arguments.check, "--png", out("skip.png"), "--html", out("skip.html"),
                        "--json", out("skip.json"), "--name", "skip"],
                       hidden, 77, "the SKIP run")
    statuses = {"pass": "PASS", "fail": "FAIL", "error": "ERROR", "skip": "SKIP"}
    run([arguments.summary, "--html", out("summary.html")] +
        [out(name + ".json") for name in statuses], environment, 0, "the summary")

    # The drivers' table on llvmpipe, and a lab's display whose label is markup.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24",
                             "-nolisten", "tcp"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    lab_display = ":" + xvfb.stdout.readline().decode().strip()
    lab_label = "<i>lab</i> & co"
    drivers_out = out("drivers")
    try:
        run(["bash", arguments.drivers, "--check", arguments.check, "--stacks", "llvmpipe",
             "--out", drivers_out, "--display", lab_display + "=" + lab_label],
            faulty, 1, "scripts/drivers.sh")
    finally:
        xvfb.kill()
        xvfb.wait()

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + out("browser-profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    browser.set_page_load_timeout(30)
    try:
        check_page(browser, "PASS page", out("pass.html"), runs["pass"], "PASS",
                   "GL_EXT_blend_subtract is offered", {"frame": out("pass.png")}, ["diff"])
        # The expected picture is the oracle's: all but the pixels on edges
        # are those of a right frame.
        expected = browser.find_element(By.ID, "expected-1x")
        width, height, frame = read_png(out("pass.png"))
        oracle = image_pixels(browser, expected)
        same = sum(1 for i in range(0, len(frame), 3) if frame[i:i + 3] == oracle[i:i + 3])
        expect(same >= 0.97 * width * height, "PASS page: the expected picture is the frame's but "
               "for its edges (%d of %d pixels the same)" % (same, width * height))

        check_page(browser, "FAIL page", out("fail.html"), runs["fail"], "FAIL",
                   "the driver applied GL_FUNC_ADD",
                   {"frame": out("fail.png"), "diff": out("fail-diff.png")}, [])
        renderer = browser.find_element(By.XPATH, "//table[@id='driver']//tr[th='Renderer']/td")
        expect(renderer.text == hostile_renderer,
               "FAIL page: the renderer's <script> is shown as text (%r)" % renderer.text)
        regions = browser.find_element(By.ID, "regions").text
        expect("blended 1014 1014 wrong" in regions,
               "FAIL page: the region table shows the blended triangle wrong")

        check_page(browser, "ERROR page", out("error.html"), runs["error"], "ERROR",
                   "the program ended with exit status 1 before showing a window", {},
                   ["frame", "expected", "diff"])
        check_page(browser, "SKIP page", out("skip.html"), runs["skip"], "SKIP",
                   "GL_EXT_blend_subtract is not offered", {"frame": out("skip.png")}, ["diff"])

        index = os.path.join(drivers_out, "index.html")
        url = "file://" + index
        browser.get_log("performance")
        browser.get(url)
        rows = browser.find_elements(By.CSS_SELECTOR, "#runs tr.run")
        expect(len(rows) == 2, "index: a row per stack (%d)" % len(rows))
        names = [row.find_element(By.CSS_SELECTOR, "td.label").text for row in rows]
        expect(names == ["llvmpipe", lab_label], "index: the rows are named as given (%s)" % names)
        pages = []
        # A label is no path: each character but [A-Za-z0-9._-] made "_".
        files = ["llvmpipe", re.sub(r"[^A-Za-z0-9._-]", "_", lab_label)]
        for row, file in zip(rows, files):
            renderer = row.find_element(By.CSS_SELECTOR, "td.renderer").text
            expect(renderer == hostile_renderer,
                   "index: %s's renderer is shown as text (%r)" % (file, renderer))
            status = row.find_element(By.CSS_SELECTOR, "td.status").text
            cause = row.find_element(By.CSS_SELECTOR, "td.cause").text
            expect(status == "FAIL" and "the driver applied GL_FUNC_ADD" in cause,
                   "index: %s's verdict and cause (%s, %s)" % (file, status, cause))
            time = row.find_element(By.CSS_SELECTOR, "td.time").text
            expect(time.endswith(" s"), "index: %s's time (%s)" % (file, time))
            thumbnail_shown(browser, "index", row.find_element(By.CSS_SELECTOR, "td.frame img"),
                            os.path.join(drivers_out, "frames", file + ".png"))
            diff = thumbnail_shown(browser, "index",
                                   row.find_element(By.CSS_SELECTOR, "td.diff img"),
                                   os.path.join(drivers_out, "diffs", file + ".png"))
            expect(MAGENTA in [diff[i:i + 3] for i in range(0, len(diff), 3)],
                   "index: %s's diff thumbnail shows its wrong pixels" % file)
            link = row.find_element(By.CSS_SELECTOR, "td.label a").get_attribute("href")
            page = os.path.join(drivers_out, "pages", file + ".html")
            expect(link == "file://" + page, "index: %s links to its page (%s)" % (file, link))
            pages.append(page)
        counts = browser.find_element(By.ID, "counts").text
        expect(counts.startswith("0 PASS 0 SKIP 2 FAIL 0 ERROR"), "index: the counts (%s)" % counts)
        fetched_nothing(browser, "index", url)
        no_script_ran(browser, "index")
        for page in pages:
            browser.get("file://" + page)
            verdict = browser.find_element(By.ID, "verdict").text
            expect(verdict.startswith("FAIL: the driver applied GL_FUNC_ADD"),
                   "%s: the row's page has its verdict" % os.path.basename(page))

        # The summary of the four runs: every status once, and the filter.
        url = "file://" + out("summary.html")
        browser.get_log("performance")
        browser.get(url)
        expect(len(shown_rows(browser)) == 4, "summary: all four runs shown at first")
        for name, status in statuses.items():
            browser.find_element(By.CSS_SELECTOR, "label[for='show-%s']" % status).click()
            shown = [row.find_element(By.CSS_SELECTOR, "td.label").text
                     for row in shown_rows(browser)]
            expect(shown == [name], "summary: showing %s shows the %s run alone (%s)"
                   % (status, name, shown))
        browser.find_element(By.CSS_SELECTOR, "label[for='show-all']").click()
        expect(len(shown_rows(browser)) == 4, "summary: showing all shows the four again")
        for name in ("pass", "fail", "skip"):
            row = [row for row in shown_rows(browser)
                   if row.find_element(By.CSS_SELECTOR, "td.label").text == name][0]
            thumbnail_shown(browser, "summary", row.find_element(By.CSS_SELECTOR, "td.frame img"),
                            out(name + ".png"))
        fetched_nothing(browser, "summary", url)
        no_script_ran(browser, "summary")
    finally:
        browser.quit()

    if failures:
        print("%d check(s) failed; the pages are kept in %s" % (len(failures), work))
        return 1
    shutil.rmtree(work)
    print("every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
