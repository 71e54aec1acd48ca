"""Driving the desktop program on a private X display (scripts/with-xvfb):
starting it, finding its windows, screenshots read by pixel, xdotool input,
the settings file, and WAV files read back. Standard library only."""

import os
import re
import select
import shutil
import struct
import subprocess
import sys
import time

SKIP = 77

# CTest passes the built programs; scripts run from a tree get build/'s.
SOURCE_DIR = os.environ.get("BRINDLEWOK_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
BUILD = os.path.abspath(os.environ.get("BRINDLEWOK_BUILD", os.path.join(SOURCE_DIR, "build")))


def project_version():
    """The version as the build takes it, from the top CMakeLists.txt."""
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(brindlewok VERSION ([0-9.]+)", f.read()).group(1)


ABOUT_TITLE = "About Brindlewok V" + project_version()
BIN = os.environ.get("BRINDLEWOK_BIN", os.path.join(BUILD, "brindlewok"))
CLI = os.environ.get("BRINDLEWOK_CLI", os.path.join(BUILD, "brindlewok-cli"))
DRAG_SOURCE = os.environ.get("BRINDLEWOK_DRAG_SOURCE", os.path.join(BUILD, "tests", "desktop", "gui", "gui_drag_source"))
SCRATCH = os.environ.get("BRINDLEWOK_GUI_SCRATCH", os.path.join(BUILD, "test-scratch", "gui"))
MEDIA = os.path.join(SCRATCH, "media")

WINDOW_SIZE = 130
FRAME = 3           # the drawn dialog frame; the client is 124 by 124
CLIENT = WINDOW_SIZE - 2 * FRAME
PICTURE_AT = (29, 31)  # client coordinates of the picture's top-left corner
PICTURE_SIZE = 63
FILE_BAR_ROWS = range(102, 112)
QUEUE_BAR_ROWS = range(113, 123)
WHITE = (255, 255, 255)
LIGHT_GREY = (192, 192, 192)
DARK_GREY = (64, 64, 64)

MAIN_TITLE = "Brindlewok"
OPTIONS_TITLE = "Decoder Options V1.2"
ERROR_TITLE = "Error"


class Failure(Exception):
    pass


class Skipped(Exception):
    """The case cannot run here; the message says what it lacks."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def poll(probe, timeout, what, interval=0.02):
    """Calls probe until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def run_bytes(args):
    """A command's stdout as bytes (its stderr is let through)."""
    return subprocess.run(args, stdout=subprocess.PIPE, check=False).stdout


def xdotool(*args):
    r = run(["xdotool"] + [str(a) for a in args])
    return r.stdout


def log(message):
    print(message, flush=True)


# --- screenshots ----------------------------------------------------------

class Image:
    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data  # RGB, 3 bytes a pixel, rows top down

    def px(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, w, h):
        rows = [self.data[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3]
                for r in range(h)]
        return Image(w, h, b"".join(rows))

    def save_png(self, path):
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        # No dates in the file: the same picture gives the same bytes.
        subprocess.run(["convert", "ppm:-", "-strip", "-define", "png:exclude-chunks=date,time", "png:" + path],
                       input=header + self.data, check=True)


def parse_ppm(blob):
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", blob)
    check(m is not None, "screenshot is not a binary PPM")
    w, h, maxval = int(m.group(1)), int(m.group(2)), int(m.group(3))
    check(maxval == 255, "screenshot has %d levels, not 256" % maxval)
    data = blob[m.end():m.end() + w * h * 3]
    check(len(data) == w * h * 3, "screenshot is short")
    return Image(w, h, data)


def grab(x, y, w, h):
    """The screen's pixels in a rectangle, as the X server holds them."""
    r = subprocess.run(["import", "-silent", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                        "+repage", "-depth", "8", "ppm:-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(r.returncode == 0, "import failed: %s" % r.stderr.decode(errors="replace"))
    return parse_ppm(r.stdout)


def settled_grab(x, y, w, h, timeout=5):
    """A rectangle once its painting is over: two grabs in a row alike."""
    last = [None]

    def probe():
        shot = grab(x, y, w, h)
        same = last[0] is not None and shot.data == last[0].data
        last[0] = shot
        return shot if same else None
    return poll(probe, timeout, "the screen to settle at %dx%d+%d+%d" % (w, h, x, y), interval=0.05)


def read_bmp(path):
    """A 4-bit uncompressed BMP (with or without its 14-byte file header) as an Image."""
    blob = open(path, "rb").read()
    if blob[:2] == b"BM":
        blob = blob[14:]
    size, w, h, planes, bits, compression = struct.unpack_from("<IiiHHI", blob, 0)
    check(size == 40 and bits == 4 and compression == 0, "%s is not a 4-bit uncompressed BMP" % path)
    palette = [tuple(blob[40 + 4 * i + 2 - k] for k in range(3)) for i in range(16)]
    stride = ((w * 4 + 31) // 32) * 4
    rows = []
    bottom_up = h > 0
    h = abs(h)
    for r in range(h):
        src = (h - 1 - r) if bottom_up else r
        row = blob[104 + src * stride:104 + (src + 1) * stride]
        out = bytearray()
        for x in range(w):
            byte = row[x // 2]
            index = byte >> 4 if x % 2 == 0 else byte & 15
            out += bytes(palette[index])
        rows.append(bytes(out))
    return Image(w, h, b"".join(rows))


def resting_picture():
    for name in ("bitmap112.bmp", "frame0.bmp", "112.bmp"):
        path = os.path.join(SOURCE_DIR, "res", name)
        if os.path.exists(path):
            return read_bmp(path)
    candidates = sorted(f for f in os.listdir(os.path.join(SOURCE_DIR, "res")) if "112" in f and f.endswith(".bmp"))
    check(candidates, "no bitmap 112 under res/")
    return read_bmp(os.path.join(SOURCE_DIR, "res", candidates[0]))


def find_image(haystack, needle):
    """Top-left corner where needle appears in haystack pixel for pixel, or None."""
    first = needle.data[:needle.width * 3]
    stride = haystack.width * 3
    for y in range(haystack.height - needle.height + 1):
        row = haystack.data[y * stride:(y + 1) * stride]
        start = 0
        while True:
            i = row.find(first, start)
            if i < 0:
                break
            start = i + 1
            if i % 3:
                continue
            x = i // 3
            if x + needle.width <= haystack.width and haystack.crop(x, y, needle.width, needle.height).data == needle.data:
                return (x, y)
    return None


# --- windows --------------------------------------------------------------

def window_ids(pid, name):
    out = xdotool("search", "--all", "--onlyvisible", "--pid", pid, "--name", name)
    return [int(w) for w in out.split()]


def named_windows(name):
    out = xdotool("search", "--onlyvisible", "--name", name)
    return [int(w) for w in out.split()]


def geometry(window):
    """(x, y, width, height) of a window's own area, in root coordinates."""
    r = run(["xwininfo", "-id", str(window)])
    if r.returncode != 0:
        return None
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height")):
        m = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(label), r.stdout, re.M)
        if m is None:
            return None
        values[key] = int(m.group(1))
    return (values["x"], values["y"], values["w"], values["h"])


def frame_extents(window):
    """(left, right, top, bottom) the window manager's frame adds, or zeros."""
    out = run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"]).stdout
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)


def net_wm_state(window):
    return run(["xprop", "-id", str(window), "_NET_WM_STATE"]).stdout


def window_name(window):
    return xdotool("getwindowname", window).strip()


# --- the program ----------------------------------------------------------

class Case:
    """One test case's scratch folder and environment."""

    def __init__(self, name):
        self.name = name
        self.dir = os.path.join(SCRATCH, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.config_home = os.path.join(self.dir, "config")
        self.settings_dir = os.path.join(self.config_home, "brindlewok")
        self.env = dict(os.environ)
        self.env["XDG_CONFIG_HOME"] = self.config_home
        self.processes = []
        self.starts = 0

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def media(self, name, as_name=None, folder=None):
        """A copy (a hard link) of a generated input under this case's folder."""
        target_dir = self.path(folder) if folder else self.dir
        os.makedirs(target_dir, exist_ok=True)
        target = os.path.join(target_dir, as_name or name)
        source = os.path.join(MEDIA, name)
        check(os.path.exists(source), "missing generated input %s (the gui_media fixture makes it)" % source)
        try:
            os.link(source, target)
        except OSError:
            shutil.copyfile(source, target)
        return target

    def fixture(self, rel, as_name):
        target = self.path(as_name)
        shutil.copyfile(os.path.join(SOURCE_DIR, "tests", "fixtures", rel), target)
        return target

    def settings_file(self):
        return os.path.join(self.settings_dir, "Brindlewok.ini")

    def log_file(self):
        return os.path.join(self.settings_dir, "tarnwel.log")

    def write_settings(self, **values):
        full = {"Window_X": 64, "Window_Y": 64, "Always_on_top": 8, "Logerr": 0,
                "DecodeMode": 1, "OutputFormat": 1, "FileType": 1, "ObjectType": 1}
        full.update(values)
        os.makedirs(self.settings_dir, exist_ok=True)
        with open(self.settings_file(), "w") as f:
            f.write("[Brindlewok]\n")
            for k, v in full.items():
                f.write("%s=%d\n" % (k, v))

    def read_settings(self):
        values = {}
        with open(self.settings_file()) as f:
            for line in f:
                m = re.match(r"(\w+)=(-?\d+)", line)
                if m:
                    values[m.group(1)] = int(m.group(2))
        return values

    def start(self, *args, cwd=None):
        program = Program(self, list(args), cwd or self.dir)
        self.processes.append(program.proc)
        return program

    def spawn(self, args, **kwargs):
        proc = subprocess.Popen(args, env=self.env, **kwargs)
        self.processes.append(proc)
        return proc

    def end(self):
        for proc in self.processes:
            if proc.poll() is None:
                proc.terminate()
        for proc in self.processes:
            try:
                proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def tidy(self):
        """After a pass: drop the big decoded files, keep screenshots and logs."""
        for root, _dirs, files in os.walk(self.dir):
            for f in files:
                p = os.path.join(root, f)
                if os.path.getsize(p) > 4 * 1024 * 1024:
                    os.remove(p)


class Program:
    def __init__(self, case, args, cwd):
        self.case = case
        case.starts += 1
        self.log_path = case.path("brindlewok-%d.log" % case.starts)
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([BIN] + args, cwd=cwd, env=case.env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.window = None

    def wait_window(self, timeout=10):
        def probe():
            if self.proc.poll() is not None:
                raise Failure("brindlewok exited with %d before showing its window; its output:\n%s"
                              % (self.proc.returncode, open(self.log_path).read()))
            ids = window_ids(self.proc.pid, "^%s$" % MAIN_TITLE)
            return ids[0] if ids else None
        self.window = poll(probe, timeout, "the main window")
        # Shown and painted: the client's corner is the white background.
        poll(lambda: self.shot().px(FRAME, FRAME) == WHITE, 5, "the first paint")
        return self.window

    def origin(self):
        g = geometry(self.window)
        check(g is not None, "the main window has gone")
        return g[0], g[1]

    def shot(self):
        """The whole 130 by 130 window."""
        x, y = self.origin()
        return grab(x, y, WINDOW_SIZE, WINDOW_SIZE)

    def client_point(self, cx, cy):
        x, y = self.origin()
        return x + FRAME + cx, y + FRAME + cy

    def other_windows(self):
        return [w for w in window_ids(self.proc.pid, ".*") if w != self.window]

    def right_click(self, cx=60, cy=70):
        x, y = self.client_point(cx, cy)
        before = set(self.other_windows())
        xdotool("mousemove", x, y)
        xdotool("click", 3)

        def menu():
            new = [w for w in self.other_windows() if w not in before]
            for w in new:
                g = geometry(w)
                if g and g[2] > 20 and g[3] > 20:
                    return w
            return None
        self.menu = poll(menu, 5, "the popup menu")
        return self.menu, (x, y)

    # Keys that choose an item of the open popup menu: the mnemonics; the two
    # items sharing "A" take one press to reach the first and two for the next.
    MENU_KEYS = {
        "Decoder Options": ["d"],
        "Stop Decoding": ["s"],
        "About": ["a", "Return"],
        "Errors to Log File": ["e"],
        "Always on Top": ["a", "a", "Return"],
        "Exit": ["x"],
    }

    def choose(self, item):
        menu, _ = self.right_click()
        for key in self.MENU_KEYS[item]:
            xdotool("key", key)
        poll(lambda: geometry(menu) is None or menu not in self.other_windows(), 5,
             "the menu to close after choosing %s" % item)

    def wait_exit(self, timeout=5):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("brindlewok did not end within %.0f s" % timeout)

    def wait_dialog(self, title, timeout=5):
        def probe():
            ids = window_ids(self.proc.pid, "^%s$" % re.escape(title))
            return ids[0] if ids else None
        return poll(probe, timeout, "the window captioned \"%s\"" % title)

    def dialog_gone(self, dialog, timeout=5):
        poll(lambda: dialog not in window_ids(self.proc.pid, ".*"), timeout, "the dialog to close")


def drop_files(case, program, paths, crlf=False, at=(62, 70), uris=()):
    """A real XDND drop of `paths` (and of `uris` as they are) from our drag
    source onto the window. Returns the source's verdict, "accepted" or "refused"."""
    sx, sy = 700, 500
    args = [DRAG_SOURCE] + (["--crlf"] if crlf else []) + ["--x", str(sx), "--y", str(sy)]
    for u in uris:
        args += ["--uri", u]
    proc = case.spawn(args + [os.path.abspath(p) for p in paths], stdout=subprocess.PIPE)
    lines = SourceLines(proc)
    source = poll(lambda: window_ids(proc.pid, "^Brindlewok test drag source$"), 10, "the drag source's window")[0]
    gs = poll(lambda: geometry(source), 5, "the drag source's geometry")
    sx, sy = gs[0] + gs[2] // 2, gs[1] + gs[3] // 2
    xdotool("mousemove", sx, sy)
    xdotool("mousedown", 1)
    tx, ty = program.client_point(*at)
    steps = 6
    for i in range(1, steps + 1):
        xdotool("mousemove", sx + (tx - sx) * i // steps, sy + (ty - sy) * i // steps)
        time.sleep(0.03)
    # A release before the target has answered a position over it cancels
    # the drop, and a busy target answers late. The first answer may be for
    # a point on the way (the source has one position out at a time), so the
    # pointer moves within the target until a second answer has come.
    answers, x = 0, tx + 1
    deadline = time.monotonic() + 20
    xdotool("mousemove", x, ty)
    while answers < 2 and time.monotonic() < deadline:
        line = lines.next(0.5)
        if line is None or line.startswith("status "):
            answers += line is not None
            x = tx + 1 if x == tx else tx
            xdotool("mousemove", x, ty)
    check(answers == 2, "the drop target did not answer the drag within 20 s")
    case.last_drop_time = time.monotonic()
    xdotool("mouseup", 1)
    verdict = lines.next(20)
    while verdict is not None and verdict.startswith("status "):
        verdict = lines.next(20)
    return verdict


class SourceLines:
    """The drag source's stdout, a line at a time, with a time limit."""

    def __init__(self, proc):
        self.fd = proc.stdout.fileno()
        self.buffer = b""

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode().strip()


# --- what the window shows ------------------------------------------------

def client(image):
    return image.crop(FRAME, FRAME, CLIENT, CLIENT)


def picture(image):
    return client(image).crop(PICTURE_AT[0], PICTURE_AT[1], PICTURE_SIZE, PICTURE_SIZE)


def bar_width(image, rows, colour):
    """How far the bar reaches: the rightmost pixel of its colour over its rows, plus one."""
    c = client(image)
    right = 0
    for y in rows:
        for x in range(c.width - 1, -1, -1):
            if c.px(x, y) == colour:
                right = max(right, x + 1)
                break
    return right


def file_bar(image):
    return bar_width(image, FILE_BAR_ROWS, LIGHT_GREY)


def queue_bar(image):
    return bar_width(image, QUEUE_BAR_ROWS, DARK_GREY)


def dark(p):
    return sum(p) < 3 * 100


# --- files ----------------------------------------------------------------

def wav_info(path):
    """(format tag, channels, rate, bits, data bytes) of a WAV whose header
    matches its length, or None while it is being written or broken."""
    try:
        with open(path, "rb") as f:
            blob = f.read(4096)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return None
    if len(blob) < 44 or blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        return None
    if struct.unpack_from("<I", blob, 4)[0] != size - 8:
        return None
    pos = 12
    fmt = None
    while pos + 8 <= len(blob):
        cid, clen = blob[pos:pos + 4], struct.unpack_from("<I", blob, pos + 4)[0]
        if cid == b"fmt ":
            tag, ch, rate, _brate, _align, bits = struct.unpack_from("<HHIIHH", blob, pos + 8)
            fmt = (tag, ch, rate, bits)
        elif cid == b"data":
            if fmt is None or pos + 8 + clen != size:
                return None
            return fmt + (clen,)
        pos += 8 + clen + (clen & 1)
    return None


def written_so_far(path):
    """Bytes written so far for the output `path`: the file itself once it is
    in place, else the temporary file (".NAME.XXXXXX" beside it) that the
    program writes and renames at the end; None when neither exists."""
    folder, name = os.path.split(path)
    pattern = re.compile(r"^\." + re.escape(name) + r"\.[A-Za-z0-9]{6}$")
    sizes = []
    # Both may change under us: the rename can come between two looks.
    for f in [name] + [f for f in os.listdir(folder or ".") if pattern.match(f)]:
        try:
            sizes.append(os.path.getsize(os.path.join(folder, f)))
        except OSError:
            pass
    return max(sizes) if sizes else None


def wait_wav(path, timeout):
    return poll(lambda: wav_info(path), timeout, "a complete %s" % os.path.basename(path), interval=0.05)


def same_file(a, b):
    """None when the two files hold the same bytes, else where they part."""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        offset = 0
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                n = min(len(x), len(y))
                i = next((k for k in range(n) if x[k] != y[k]), n)
                return "they differ at byte %d (sizes %d and %d)" % (offset + i, os.path.getsize(a), os.path.getsize(b))
            if not x:
                return None
            offset += len(x)


def cli_reference(case, inputs, *options):
    """The command-line front end's output for copies of `inputs`: a dict from
    input base name to the WAV it wrote."""
    ref = case.path("cli")
    os.makedirs(ref, exist_ok=True)
    copies = []
    for p in inputs:
        target = os.path.join(ref, os.path.basename(p))
        shutil.copyfile(p, target)
        copies.append(target)
    env = dict(case.env)
    env["XDG_CONFIG_HOME"] = os.path.join(ref, "config")
    r = subprocess.run([CLI] + list(options) + copies, cwd=ref, env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(r.returncode == 0, "brindlewok-cli failed on the reference inputs:\n" + r.stdout)
    return {os.path.basename(p): os.path.splitext(c)[0] + ".wav" for p, c in zip(inputs, copies)}


def rf64_sizes(path):
    """(RIFF size, data size, sample frames, header length) from the ds64
    chunk of an RF64 file whose data chunk runs to the file's end, or None."""
    with open(path, "rb") as f:
        blob = f.read(8192)
    if blob[:4] != b"RF64" or blob[8:16] != b"WAVEds64":
        return None
    riff, data, frames = struct.unpack_from("<QQQ", blob, 20)
    at = blob.find(b"data", 48)
    return (riff, data, frames, at + 8) if at > 0 else None


def in_private_mounts():
    """True inside a mount namespace of this case's own, where its mounts
    vanish with its processes even after a crash. Outside one, runs the case
    again under unshare(1) and returns False once that run has passed (or
    raises Skipped or Failure as it ended)."""
    if os.environ.get("BRINDLEWOK_PRIVATE_MOUNTS") == "1":
        return True
    if os.geteuid() != 0:
        raise Skipped("mounting a filesystem needs root")
    env = dict(os.environ, BRINDLEWOK_PRIVATE_MOUNTS="1")
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv, env=env)
    if r.returncode == SKIP:
        raise Skipped("in its own mount namespace (see above)")
    check(r.returncode == 0, "the run in its own mount namespace failed (see above)")
    return False


class Ext2Disk:
    """An ext2 filesystem of `mib` MiB in a sparse image, mounted through a
    loop device at `dir` (call inside in_private_mounts): ext2 cannot insert
    a block into a file. The image grows on the disk as it is written."""

    def __init__(self, case, mib):
        self.image = case.path("ext2.img")
        self.dir = case.path("ext2")
        free = os.statvfs(case.dir)
        if free.f_bavail * free.f_frsize < (mib + 256) << 20:
            raise Skipped("needs %d MiB free for an ext2 image, has %d" % (mib + 256, free.f_bavail * free.f_frsize >> 20))
        os.makedirs(self.dir)
        r = run(["sh", "-c", "truncate -s %dM '%s' && mkfs.ext2 -q -F -m 0 -T largefile4 '%s'" % (mib, self.image, self.image)])
        if r.returncode != 0:
            raise Skipped("cannot make an ext2 image (mkfs.ext2 from e2fsprogs): " + r.stdout + r.stderr)
        r = run(["mount", "-o", "loop", self.image, self.dir])
        if r.returncode != 0:
            os.remove(self.image)
            raise Skipped("cannot mount an ext2 image through a loop device: " + r.stderr)

    def remount(self, option):
        r = run(["mount", "-o", "remount," + option, self.dir])
        check(r.returncode == 0, "cannot remount %s %s: %s" % (self.dir, option, r.stderr))

    def remove(self):
        run(["umount", "-l", self.dir])
        os.remove(self.image)


def ffprobe_stream(path):
    r = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration",
             "-of", "default=nw=1", path])
    check(r.returncode == 0, "ffprobe cannot read %s: %s" % (path, r.stderr))
    return dict(line.split("=", 1) for line in r.stdout.split())


def main(cases):
    """Runs the case named on the command line."""
    if len(sys.argv) < 2 or sys.argv[1] not in cases:
        print("usage: %s CASE (one of: %s)" % (sys.argv[0], ", ".join(cases)), file=sys.stderr)
        return 2
    name = sys.argv[1]
    if not BIN:
        print("SKIPPED: there is no desktop program (target brindlewok) in this build yet", flush=True)
        return SKIP
    for tool in (BIN, CLI, DRAG_SOURCE):
        if not os.path.exists(tool):
            print("FAILED: %s is not built" % tool, flush=True)
            return 1
    if "DISPLAY" not in os.environ:
        print("run this under scripts/with-xvfb", file=sys.stderr)
        return 2
    case = Case(name)
    started = time.monotonic()
    try:
        cases[name](case, *sys.argv[2:])
    except Failure as e:
        print("FAILED %s: %s" % (name, e), flush=True)
        print("(screenshots and logs in %s)" % case.dir, flush=True)
        return 1
    except Skipped as e:
        print("SKIPPED %s: %s" % (name, e), flush=True)
        return SKIP
    finally:
        case.end()
    case.tidy()
    print("passed %s in %.1f s" % (name, time.monotonic() - started), flush=True)
    return 0
