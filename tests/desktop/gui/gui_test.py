#!/usr/bin/env python3
"""The desktop program on a real X display: each case starts the program
under scripts/with-xvfb, drives it with xdotool and a real XDND drag source,
and judges it by the screen's pixels, the window properties and the files it
writes.

    gui_test.py media DIR     make the generated inputs (no display needed)
    gui_test.py CASE          run one case (under scripts/with-xvfb)
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_support import *  # noqa: E402,F401,F403
import gui_support as g  # noqa: E402

LONG_SECONDS = 1200  # the long inputs: a second or two of decoding, so screenshots catch it


def make_media(out):
    """Inputs made by ffmpeg: a short stereo AAC, a long one (a 20 s piece
    repeated; ADTS frames simply follow one another) and its MP4, a text file."""
    os.makedirs(out, exist_ok=True)

    def ffmpeg(*args):
        r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise SystemExit("ffmpeg failed: " + r.stdout)

    tmp = os.path.join(out, "piece.aac")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4",
           "-f", "lavfi", "-i", "sine=frequency=554:sample_rate=44100:duration=4",
           "-filter_complex", "amerge", "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts",
           os.path.join(out, "short.aac.part"))
    os.replace(os.path.join(out, "short.aac.part"), os.path.join(out, "short.aac"))
    ffmpeg("-i", os.path.join(out, "short.aac"), "-c", "copy", "-f", "mp4", os.path.join(out, "short.mp4.part"))
    os.replace(os.path.join(out, "short.mp4.part"), os.path.join(out, "short.mp4"))
    ffmpeg("-f", "lavfi", "-i", "anoisesrc=color=pink:sample_rate=44100:duration=20:amplitude=0.3",
           "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts", tmp)
    piece = open(tmp, "rb").read()
    with open(os.path.join(out, "long.aac.part"), "wb") as f:
        for _ in range(LONG_SECONDS // 20):
            f.write(piece)
    os.replace(os.path.join(out, "long.aac.part"), os.path.join(out, "long.aac"))
    os.remove(tmp)
    ffmpeg("-i", os.path.join(out, "long.aac"), "-c", "copy", "-f", "mp4", os.path.join(out, "long.mp4.part"))
    os.replace(os.path.join(out, "long.mp4.part"), os.path.join(out, "long.mp4"))
    with open(os.path.join(out, "notes.txt"), "w") as f:
        f.write("not audio\n")
    print("made the GUI test inputs in", out)


# --- checks of what the window shows -------------------------------------

def wait_rest(program, timeout=5):
    """The idle window: the resting picture, both bars empty."""
    rest = resting_picture()

    def probe():
        s = program.shot()
        if picture(s).data == rest.data and file_bar(s) == 0 and queue_bar(s) == 0:
            return s
        return None
    return poll(probe, timeout, "the window at rest (frame 0, empty bars)", interval=0.05)


def text_span(c, rows):
    xs = [x for y in rows for x in range(c.width) if dark(c.px(x, y))]
    return (min(xs), max(xs), len(xs)) if xs else None


def check_at_rest(shot):
    check((shot.width, shot.height) == (WINDOW_SIZE, WINDOW_SIZE), "the window is not 130 by 130")
    # The frame: three rings drawn around the client, a raised edge (light
    # above and left, shadow below and right) and the face ring inside it.
    rings = []
    for ring in range(FRAME):
        last = WINDOW_SIZE - 1 - ring
        sides = {"top": [shot.px(x, ring) for x in range(ring, last + 1)],
                 "bottom": [shot.px(x, last) for x in range(ring, last + 1)],
                 "left": [shot.px(ring, y) for y in range(ring, last + 1)],
                 "right": [shot.px(last, y) for y in range(ring, last + 1)]}
        rings.append(sides)
    for ring in (0, FRAME - 1):
        for side, pixels in rings[ring].items():
            check(WHITE not in pixels, "the %s of frame ring %d has white pixels: no 3-pixel frame" % (side, ring))
    for side in ("bottom", "right"):
        check(WHITE not in rings[1][side][1:-1], "the %s of frame ring 1 has white pixels: no shadow" % side)
    c = client(shot)
    for corner in ((0, 0), (CLIENT - 1, 0), (0, CLIENT - 1), (CLIENT - 1, CLIENT - 1)):
        check(c.px(*corner) == WHITE, "client corner %s is %s, not white: the client is not 124 by 124 inside the frame"
              % (corner, c.px(*corner)))
    # The two texts: dark pixels centred across the width, "Drop Files Here"
    # at the top and the shorter "For Decoding" from row 15.
    top = text_span(c, range(0, 15))
    second = text_span(c, range(15, PICTURE_AT[1]))
    check(top is not None and top[2] > 40, "no text at the top of the client (\"Drop Files Here\")")
    check(second is not None and second[2] > 30, "no text from row 15 (\"For Decoding\")")
    for span, what in ((top, "Drop Files Here"), (second, "For Decoding")):
        middle = (span[0] + span[1]) / 2
        check(abs(middle - (CLIENT + 1) / 2) <= 6, "\"%s\" is not centred: columns %d to %d" % (what, span[0], span[1]))
    check(top[1] - top[0] > second[1] - second[0], "the top text is not the longer one")
    check(top[1] - top[0] >= 60, "\"Drop Files Here\" spans only %d columns" % (top[1] - top[0] + 1))
    # The resting picture, exactly, at (29, 31).
    rest = resting_picture()
    found = picture(shot)
    if found.data != rest.data:
        where = find_image(c, rest)
        raise Failure("the picture at (29, 31) of the client is not bitmap 112" +
                      (" (it is at %s)" % (where,) if where else " (it is nowhere in the client)"))
    # Everything else below the texts is white: empty bars, no label.
    for y in range(PICTURE_AT[1], CLIENT):
        for x in range(CLIENT):
            inside = PICTURE_AT[0] <= x < PICTURE_AT[0] + PICTURE_SIZE and y < PICTURE_AT[1] + PICTURE_SIZE
            if not inside and c.px(x, y) != WHITE:
                raise Failure("client pixel (%d, %d) is %s, not white (bars must be empty at rest)" % (x, y, c.px(x, y)))


# --- cases ----------------------------------------------------------------

def case_rest(case):
    case.write_settings(Window_X=200, Window_Y=150)
    p = case.start()
    p.wait_window()
    gm = geometry(p.window)
    check(gm[2:] == (WINDOW_SIZE, WINDOW_SIZE), "the window is %dx%d, not 130x130" % gm[2:])
    check(gm[:2] == (200, 150), "the window is at %s, not at the saved (200, 150)" % (gm[:2],))
    check(window_name(p.window) == MAIN_TITLE, "the window's title is %r" % window_name(p.window))
    shot = wait_rest(p)
    shot.save_png(case.path("window.png"))
    check_at_rest(shot)


def case_placement(case):
    """Saved positions off the screen are clamped to it; the file keeps them."""
    case.write_settings(Window_X=5000, Window_Y=-50)
    before = open(case.settings_file()).read()
    p = case.start()
    p.wait_window()
    width = int(os.environ["BRINDLEWOK_SCREEN_WIDTH"])
    check(p.origin() == (width - WINDOW_SIZE, 0),
          "saved (5000, -50) placed the window at %s, not at (%d, 0)" % (p.origin(), width - WINDOW_SIZE))
    p.choose("Exit")
    check(p.wait_exit() == 0, "Exit did not end the program with status 0")
    after = case.read_settings()
    check((after["Window_X"], after["Window_Y"]) == (5000, -50),
          "Exit without a drag wrote %s, not the loaded (5000, -50)\nbefore:\n%s"
          % ((after["Window_X"], after["Window_Y"]), before))


def case_drop(case):
    p = case.start()
    p.wait_window()
    wait_rest(p)
    named = case.media("short.aac", as_name="Straße mix.aac", folder="drop box")
    long_mp4 = case.media("long.mp4", as_name="LONG.MP4", folder="drop box")
    notes = case.media("notes.txt", folder="drop box")
    verdict = drop_files(case, p, [named, long_mp4, notes])
    check(verdict == "accepted", "the drop was %s" % (verdict or "not answered"))
    named_wav = case.path("drop box", "Straße mix.wav")
    long_wav = case.path("drop box", "LONG.wav")
    wait_wav(named_wav, 20)
    # During the long file: two screenshots, the bars longer and the picture
    # another in the second.
    poll(lambda: written_so_far(long_wav) is not None, 10, "LONG.wav to be started")
    # The screen may still show a paint from before; the next frame of the
    # animation is painted from a reading taken after LONG.MP4 started.
    before = picture(p.shot()).data

    def started():
        s = p.shot()
        return s if picture(s).data != before and 0 < file_bar(s) < 100 else None
    first = poll(started, 10, "a screenshot with the file bar under way", interval=0.02)
    check(wav_info(long_wav) is None, "LONG.MP4 was already finished at the first screenshot")

    def grown():
        s = p.shot()
        if file_bar(s) > file_bar(first) and queue_bar(s) > queue_bar(first) and picture(s).data != picture(first).data:
            return s
        return None
    second = poll(grown, 10, "a later screenshot with longer bars and another picture", interval=0.03)
    check(wav_info(long_wav) is None, "LONG.MP4 was finished before the second screenshot")
    first.save_png(case.path("decoding-1.png"))
    second.save_png(case.path("decoding-2.png"))
    check(queue_bar(first) >= 125 // 2,
          "with the first of two files done, the queue bar is %d pixels, under half" % queue_bar(first))
    fb = file_bar(second)
    label = [x for y in FILE_BAR_ROWS for x in range(fb) if dark(client(second).px(x, y))]
    check(fb < 12 or label, "no name label over the file bar")
    log("bars %d/%d then %d/%d pixels" % (file_bar(first), queue_bar(first), file_bar(second), queue_bar(second)))
    wait_wav(long_wav, 60)
    wait_rest(p, 5).save_png(case.path("after.png"))

    refs = cli_reference(case, [named, long_mp4])
    for inp, out in ((named, named_wav), (long_mp4, long_wav)):
        diff = same_file(out, refs[os.path.basename(inp)])
        check(diff is None, "%s is not what brindlewok-cli writes: %s" % (os.path.basename(out), diff))
    left = sorted(os.listdir(case.path("drop box")))
    check(left == sorted(["LONG.MP4", "LONG.wav", "Straße mix.aac", "Straße mix.wav", "notes.txt"]),
          "the drop folder holds %s" % left)

    # CR LF line ends, as some file managers send them, and a name whose
    # '%' and '#' arrive escaped and whose parentheses and '&' do not.
    crlf = case.media("short.aac", as_name="Track #1 (100% live & more).aac", folder="drop box")
    check(drop_files(case, p, [crlf], crlf=True) == "accepted", "the CR LF drop was refused")
    wait_wav(case.path("drop box", "Track #1 (100% live & more).wav"), 20)
    # A drop with no local file is refused, and nothing happens.
    verdict = drop_files(case, p, [], uris=["http://example.invalid/remote.aac"])
    check(verdict == "refused", "a drop of a remote URL was %s, not refused" % verdict)
    wait_rest(p, 3)


def mtime(path):
    return os.stat(path).st_mtime_ns


def case_drop_folder(case):
    """A dropped folder: its decodable files (an .M4A among them, one in a
    subfolder) are decoded in name order after the file dropped beside it;
    a .txt, a link out of the folder and a linked folder are left alone."""
    p = case.start()
    p.wait_window()
    wait_rest(p)
    album = case.path("Album")
    case.media("short.aac", as_name="b song.aac", folder="Album")
    case.media("short.mp4", as_name="a song.M4A", folder="Album")
    case.media("short.aac", as_name="c.aac", folder=os.path.join("Album", "sub"))
    case.media("notes.txt", folder="Album")
    outside = case.media("short.aac", as_name="far.aac", folder="outside")
    os.symlink(outside, os.path.join(album, "link out.aac"))
    os.symlink(os.path.dirname(outside), os.path.join(album, "linked folder"))
    beside = case.media("short.aac", as_name="beside.aac")
    # The folder first in the drop: the file beside it is still decoded first.
    check(drop_files(case, p, [album, beside]) == "accepted", "the drop of a folder was refused")
    order = [case.path("beside.wav"), os.path.join(album, "a song.wav"), os.path.join(album, "b song.wav"),
             os.path.join(album, "sub", "c.wav")]
    for wav in order:
        wait_wav(wav, 20)
    wait_rest(p, 5)
    times = [mtime(w) for w in order]
    check(times == sorted(times), "the files were written in another order: %s"
          % [os.path.relpath(w, case.dir) for w in sorted(order, key=mtime)])
    check(sorted(os.listdir(album)) == sorted(["a song.M4A", "a song.wav", "b song.aac", "b song.wav",
                                               "link out.aac", "linked folder", "notes.txt", "sub"]),
          "the folder holds %s" % sorted(os.listdir(album)))
    check(sorted(os.listdir(os.path.join(album, "sub"))) == ["c.aac", "c.wav"],
          "the subfolder holds %s" % os.listdir(os.path.join(album, "sub")))
    check(os.listdir(case.path("outside")) == ["far.aac"], "a link out of the folder was followed: %s"
          % os.listdir(case.path("outside")))
    refs = cli_reference(case, [os.path.join(album, "a song.M4A"), os.path.join(album, "b song.aac")])
    for name, wav in (("a song.M4A", "a song.wav"), ("b song.aac", "b song.wav")):
        diff = same_file(os.path.join(album, wav), refs[name])
        check(diff is None, "%s is not what brindlewok-cli writes: %s" % (wav, diff))


def peak_memory_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))


def sanitized(pid):
    with open("/proc/%d/maps" % pid) as f:
        return "libasan" in f.read()


BIG_FOLDER = 10000


def case_drop_big_folder(case):
    """A folder of ten thousand (empty, so failing) .aac files: the window
    takes the drop at once and keeps animating, every file is tried in name
    order (the log names each), and the peak memory grows by little more
    than the paths."""
    case.write_settings(Logerr=8)
    big = case.path("big")
    os.makedirs(big)
    names = ["track %05d.aac" % i for i in range(BIG_FOLDER)]
    for i in range(BIG_FOLDER):  # made out of order
        open(os.path.join(big, names[(i * 7919) % BIG_FOLDER]), "wb").close()
    p = case.start()
    p.wait_window()
    wait_rest(p)
    before = peak_memory_kib(p.proc.pid)
    check(drop_files(case, p, [big]) == "accepted", "the drop of a big folder was refused")
    first = p.shot()
    poll(lambda: picture(p.shot()).data != picture(first).data, 3, "the window to animate after the drop")

    def all_tried():
        if not os.path.exists(case.log_file()):
            return None
        text = open(case.log_file(), encoding="utf-8", errors="replace").read()
        return text if text.count(".aac : ") >= BIG_FOLDER else None
    text = poll(all_tried, 60, "an error line in tarnwel.log for each of the %d files" % BIG_FOLDER, interval=0.2)
    tried = [re.search(r"track \d{5}\.aac", line).group(0) for line in text.splitlines() if "track " in line]
    check(tried == names, "the files were tried in another order (or not all): the first of %d are %s"
          % (len(tried), tried[:3]))
    wait_rest(p, 5)
    grown = peak_memory_kib(p.proc.pid) - before
    log("peak memory grew by %d KiB over the drop of %d files" % (grown, BIG_FOLDER))
    if not sanitized(p.proc.pid):
        # The paths are about 0.6 MiB with their queue nodes; the decoder's
        # state for a file and the program's own noise come on top.
        check(grown < 8 * 1024, "the peak memory grew by %d KiB" % grown)
    p.choose("Exit")
    check(p.wait_exit() == 0, "Exit did not end with status 0")


def case_stop(case):
    p = case.start()
    p.wait_window()
    long_aac = case.media("long.aac")
    long_wav = case.path("long.wav")
    check(drop_files(case, p, [long_aac]) == "accepted", "the drop was refused")
    poll(lambda: (written_so_far(long_wav) or 0) > 1 << 20, 10, "long.wav to grow")
    p.choose("Stop Decoding")
    info = wait_wav(long_wav, 10)
    full = LONG_SECONDS * 44100 * 4
    check(info[4] < full * 0.9, "Stop Decoding left %d data bytes of about %d: the file was not stopped" % (info[4], full))
    probe = ffprobe_stream(long_wav)
    check(probe.get("codec_name") == "pcm_s16le", "ffprobe reads the stopped file as %s" % probe)
    r = run(["sox", "--i", "-s", long_wav])
    check(r.returncode == 0 and int(r.stdout.split()[0]) == info[4] // 4,
          "sox reads %r samples of the stopped file, not %d" % (r.stdout.strip(), info[4] // 4))
    wait_rest(p, 5)
    # The next accepted drop clears the stop request.
    check(drop_files(case, p, [case.media("short.aac")]) == "accepted", "the drop was refused")
    wait_wav(case.path("short.wav"), 20)


def case_stop_then_drop(case):
    """Stop Decoding while files wait, and a drop at once after it: the
    waiting files are never decoded, the new one is, and while it decodes the
    queue bar describes it alone (one file: the queue bar is the file bar)."""
    p = case.start()
    p.wait_window()
    long_aac = case.media("long.aac")
    long_wav = case.path("long.wav")
    waiting = [case.media("short.aac", as_name="waiting %d.aac" % i) for i in range(6)]
    check(drop_files(case, p, [long_aac] + waiting) == "accepted", "the drop was refused")
    poll(lambda: (written_so_far(long_wav) or 0) > 1 << 20, 10, "long.wav to grow")
    p.choose("Stop Decoding")
    new = case.media("long.mp4", as_name="new.mp4")
    new_wav = case.path("new.wav")
    check(drop_files(case, p, [new]) == "accepted", "the drop after Stop Decoding was refused")
    poll(lambda: written_so_far(new_wav) is not None, 10, "new.wav to be started")

    def under_way():
        s = p.shot()
        return s if 0 < file_bar(s) < 100 else None
    shot = poll(under_way, 20, "a screenshot with the new file's bar under way", interval=0.02)
    shot.save_png(case.path("new-file.png"))
    check(abs(queue_bar(shot) - file_bar(shot)) <= 1,
          "with one file after the stop, the queue bar is %d pixels and the file bar %d"
          % (queue_bar(shot), file_bar(shot)))
    info = wait_wav(new_wav, 60)
    wait_rest(p, 5)
    full = LONG_SECONDS * 44100 * 4
    check(info[4] > full * 0.99, "new.wav holds %d data bytes of about %d" % (info[4], full))
    stopped = wav_info(long_wav)
    check(stopped is not None and stopped[4] < full * 0.9, "long.wav is not a valid, stopped file: %s" % (stopped,))
    for w in waiting:
        out = os.path.splitext(w)[0] + ".wav"
        check(written_so_far(out) is None, "%s was decoded after Stop Decoding" % os.path.basename(w))


def case_same_name(case):
    """x.AaC and x.Mp4 in one drop both give x.wav: the first writes it, the
    second fails with a message naming the first (here in the log), and
    x.wav stays the first one's output, also when x.Mp4 is dropped again."""
    case.write_settings(Logerr=8)
    p = case.start()
    p.wait_window()
    first = case.media("short.aac", as_name="x.AaC", folder="in")
    second = case.media("long.mp4", as_name="x.Mp4", folder="in")
    wav = case.path("in", "x.wav")
    expected = "%s : Error creating file: %s: would overwrite the output of %s" % (second, wav, first)

    def logged(times):
        def probe():
            if not os.path.exists(case.log_file()):
                return None
            text = open(case.log_file(), encoding="utf-8", errors="replace").read()
            return text if text.count(expected) >= times else None
        return probe
    check(drop_files(case, p, [first, second]) == "accepted", "the drop was refused")
    poll(logged(1), 20, "the refusal of x.Mp4 in tarnwel.log")
    wait_rest(p, 5)
    check(drop_files(case, p, [second]) == "accepted", "the second drop was refused")
    text = poll(logged(2), 20, "the second refusal of x.Mp4 in tarnwel.log")
    wait_rest(p, 5)
    check(len([line for line in text.splitlines() if line]) == 2, "tarnwel.log holds more than the two refusals:\n%s" % text)
    ref = cli_reference(case, [first])["x.AaC"]
    diff = same_file(wav, ref)
    check(diff is None, "x.wav is not x.AaC decoded: %s" % diff)
    left = sorted(os.listdir(case.path("in")))
    check(left == ["x.AaC", "x.Mp4", "x.wav"], "the folder holds %s" % left)


def case_end_while_decoding(case):
    """Exit, and SIGTERM as a session's end sends it, while a long file is
    being written: the program ends at once and leaves a valid, shorter WAV."""
    full = LONG_SECONDS * 44100 * 4
    for how in ("Exit", "SIGTERM"):
        p = case.start()
        p.wait_window()
        long_aac = case.media("long.aac", as_name="%s.aac" % how)
        wav = case.path("%s.wav" % how)
        check(drop_files(case, p, [long_aac]) == "accepted", "the drop was refused")
        poll(lambda: (written_so_far(wav) or 0) > 1 << 20, 10, "%s.wav to grow" % how)
        if how == "Exit":
            p.choose("Exit")
        else:
            p.proc.terminate()
        started = time.monotonic()
        status = p.wait_exit(5)
        log("%s while decoding: ended with %d after %.2f s" % (how, status, time.monotonic() - started))
        info = wav_info(wav)
        check(info is not None, "after %s while decoding, %s.wav's header does not match its length" % (how, how))
        check(info[4] < full, "after %s the WAV holds the whole input: the decode was not stopped" % how)
        r = run(["sox", "--i", "-s", wav])
        check(r.returncode == 0 and int(r.stdout.split()[0]) == info[4] // 4,
              "sox does not read the %d samples of %s.wav: %s" % (info[4] // 4, how, r.stdout + r.stderr))


WAV_LIMIT = 0xFFFFFF00  # the largest size a plain WAV header holds


def case_end_while_converting(case):
    """Exit, and SIGTERM, while a float WAV past 4 GiB switches to RF64 on
    ext2, which cannot insert a block at a file's start, so that its samples
    move within the file: the program waits for the move, however long it
    takes, and leaves one complete RF64 file and no hidden one."""
    if not in_private_mounts():
        return
    disk = Ext2Disk(case, 4700)  # one such file and its input, not a second copy
    try:
        piece = open(os.path.join(SOURCE_DIR, "tests", "fixtures", "aac", "stereo_44100.aac"), "rb").read()
        reference = case.path("piece.wav")  # the first seconds, as the CLI decodes them alone
        shutil.copyfile(os.path.join(SOURCE_DIR, "tests", "fixtures", "aac", "stereo_44100.aac"), case.path("piece.aac"))
        r = run([CLI, "--format", "float", case.path("piece.aac")])
        check(r.returncode == 0, "the CLI cannot decode the piece: " + r.stderr)
        first = run_bytes(["ffmpeg", "-v", "error", "-i", reference, "-f", "f32le", "-"])
        case.write_settings(OutputFormat=4)  # float: the most bytes for the decoding
        for how in ("Exit", "SIGTERM"):
            aac = os.path.join(disk.dir, how + ".aac")
            wav = os.path.join(disk.dir, how + ".wav")
            with open(aac, "wb") as f:
                f.write(piece * 6100)  # 4.1 GiB of WAV: 3.5 hours
            p = case.start(aac)
            p.wait_window()
            poll(lambda: (written_so_far(wav) or 0) > WAV_LIMIT + (1 << 20), 120, "%s.wav to pass 4 GiB" % how,
                 interval=0.05)
            # From here on every write reaches the disk before it returns, as
            # on a slow or a network disk: the move takes many seconds.
            disk.remount("sync")
            if how == "Exit":
                p.choose("Exit")
            else:
                p.proc.terminate()
            started = time.monotonic()
            status = p.wait_exit(240)
            log("%s while converting: ended with %d after %.1f s" % (how, status, time.monotonic() - started))
            disk.remount("async")
            if how == "Exit":
                check(status == 0, "Exit ended with %d" % status)
            left = sorted(os.listdir(disk.dir))
            check(left == sorted([how + ".aac", how + ".wav", "lost+found"]),
                  "after %s while converting the folder holds %s" % (how, left))
            sizes = rf64_sizes(wav)
            check(sizes is not None, "%s.wav is not an RF64 file" % how)
            riff, data, frames, header = sizes
            size = os.path.getsize(wav)
            check(header + data == size and riff == size - 8 and frames * 8 == data,
                  "%s.wav's ds64 (RIFF %d, data %d, %d frames, data at %d) does not describe its %d bytes"
                  % (how, riff, data, frames, header, size))
            check(data > WAV_LIMIT, "%s.wav holds only %d bytes" % (how, data))
            probe = run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels,duration_ts",
                         "-of", "csv=p=0", wav])
            check(probe.stdout == "pcm_f32le,2,%d\n" % frames, "ffprobe reads %s.wav as %r" % (how, probe.stdout))
            head = run_bytes(["ffmpeg", "-v", "error", "-i", wav, "-af", "atrim=end_sample=44100", "-f", "f32le", "-"])
            check(head == first[:len(head)] and len(head) == 44100 * 8,
                  "the first second of %s.wav is not the piece's" % how)
            os.remove(wav)
            os.remove(aac)
    finally:
        disk.remove()


def case_topmost(case):
    case.write_settings(Always_on_top=8)
    p = case.start()
    p.wait_window()
    above = lambda: "_NET_WM_STATE_ABOVE" in net_wm_state(p.window)  # noqa: E731
    poll(above, 5, "_NET_WM_STATE_ABOVE with Always_on_top=8")
    where = geometry(p.window)

    def stayed():
        now = geometry(p.window)
        check(now is not None, "the window was destroyed by the toggle (made anew?): it must stay the same window")
        check(now == where, "the window moved from %s to %s" % (where, now))
        check(p.window in window_ids(p.proc.pid, "^%s$" % MAIN_TITLE), "the window is no longer shown")
    p.choose("Always on Top")
    poll(lambda: not above(), 5, "_NET_WM_STATE_ABOVE to be cleared")
    stayed()
    p.choose("Always on Top")
    poll(above, 5, "_NET_WM_STATE_ABOVE to be set again")
    stayed()
    wait_rest(p, 3)
    p.choose("Always on Top")
    poll(lambda: not above(), 5, "_NET_WM_STATE_ABOVE to be cleared")
    p.choose("Exit")
    check(p.wait_exit() == 0, "Exit did not end with status 0")
    check(case.read_settings()["Always_on_top"] == 0, "Exit did not store Always_on_top=0")
    # The stored choice is applied at the next start.
    p = case.start()
    p.wait_window()
    wait_rest(p, 3)
    check(not above(), "Always_on_top=0 started the window above the others")


def case_log(case):
    p = case.start()
    p.wait_window()
    p.choose("Errors to Log File")
    bad = case.fixture("aac/garbage.aac", "bad.aac")
    check(drop_files(case, p, [bad, case.media("short.aac")]) == "accepted", "the drop was refused")
    wait_wav(case.path("short.wav"), 20)
    text = poll(lambda: os.path.exists(case.log_file()) and open(case.log_file(), encoding="utf-8", errors="replace").read(),
                5, "tarnwel.log in %s" % case.settings_dir)
    check("bad.aac" in text, "tarnwel.log does not name bad.aac:\n%s" % text)
    check(not named_windows("^%s$" % ERROR_TITLE), "a message box appeared although errors go to the log")
    p.choose("Exit")
    p.wait_exit()
    check(case.read_settings()["Logerr"] == 8, "Exit did not store Logerr=8")


def case_message_box(case):
    p = case.start()
    p.wait_window()
    bad = case.fixture("aac/garbage.aac", "bad.aac")
    check(drop_files(case, p, [bad, case.media("short.aac", as_name="next.aac")]) == "accepted", "the drop was refused")
    box = p.wait_dialog(ERROR_TITLE, 10)
    grab_window(box).save_png(case.path("error-box.png"))
    # While the box is open the next file waits, and the window animates
    # and takes drops.
    first = p.shot()
    poll(lambda: picture(p.shot()).data != picture(first).data, 3, "the main window to animate behind the box")
    later = case.media("short.aac", as_name="later.aac")
    check(drop_files(case, p, [later]) == "accepted", "a drop while the message box was open was refused")
    time.sleep(0.6)  # longer than the worker's idle poll
    check(written_so_far(case.path("next.wav")) is None, "the next file started while the message box was open")
    check(box in named_windows("^%s$" % ERROR_TITLE), "the message box went away by itself")
    xdotool("windowactivate", "--sync", box)
    xdotool("key", "Return")
    p.dialog_gone(box)
    wait_wav(case.path("next.wav"), 20)
    wait_wav(case.path("later.wav"), 20)


def dialog_point(dialog, du_x, du_y):
    """A point of a dialog given in its template's dialog units, from the
    dialog's size on screen (255 units wide)."""
    x, y, w, h = geometry(dialog)
    return x + round(du_x * w / 255), y + round(du_y * h / DIALOG_HEIGHTS[window_name(dialog)])


DIALOG_HEIGHTS = {OPTIONS_TITLE: 308, ABOUT_TITLE: 194}
ACCEPT_AT = (102 + 25, 284 + 8)  # the middle of "Accept", in dialog units
# The additions' check boxes: a point on each one's text, and one inside its
# indicator, in dialog units; and the keys they are stored under.
ADDITIONS = (
    ("ExactLength", (15 + 30, 239 + 5), (15 + 3, 239 + 5)),
    ("Tags", (15 + 30, 254 + 5), (15 + 3, 254 + 5)),
    ("SplitChapters", (125 + 30, 254 + 5), (125 + 3, 254 + 5)),
)


def click(x, y):
    xdotool("mousemove", x, y)
    xdotool("click", 1)


def grab_window(window, frame=True):
    """The window, with the window manager's frame, once painted."""
    x, y, w, h = geometry(window)
    left, right, top, bottom = frame_extents(window) if frame else (0, 0, 0, 0)
    return settled_grab(x - left, y - top, w + left + right, h + top + bottom)


def case_options(case):
    p = case.start()
    p.wait_window()
    p.choose("Decoder Options")
    dialog = p.wait_dialog(OPTIONS_TITLE)
    grab_window(dialog).save_png(case.path("options.png"))
    # Esc does nothing.
    xdotool("windowactivate", "--sync", dialog)
    xdotool("key", "Escape")
    time.sleep(0.3)
    check(dialog in window_ids(p.proc.pid, ".*"), "Esc closed the options dialog")
    click(*dialog_point(dialog, 125 + 20, 96 + 5))  # the text of "24 bit PCM"
    click(*dialog_point(dialog, *ACCEPT_AT))
    p.dialog_gone(dialog)
    short = case.media("short.aac")
    check(drop_files(case, p, [short]) == "accepted", "the drop was refused")
    info = wait_wav(case.path("short.wav"), 20)
    check(info[3] == 24, "after choosing \"24 bit PCM\" the WAV has %d-bit samples" % info[3])
    probe = ffprobe_stream(case.path("short.wav"))
    check(probe.get("codec_name") == "pcm_s24le", "ffprobe reads %s" % probe)
    ref = cli_reference(case, [short], "--format", "24")["short.aac"]
    diff = same_file(case.path("short.wav"), ref)
    check(diff is None, "the 24-bit WAV is not what brindlewok-cli --format 24 writes: %s" % diff)
    p.choose("Exit")
    p.wait_exit()
    check(case.read_settings()["OutputFormat"] == 2, "Exit did not store OutputFormat=2")


def indicator(dialog, at):
    """The pixels around a point of the dialog (dialog units), as drawn."""
    x, y = dialog_point(dialog, *at)
    return grab(x - 3, y - 3, 7, 7).data


def case_options_additions(case):
    """The additions' check boxes: Accept stores those clicked, the next
    opening shows them checked, the close box stores nothing; Exit writes
    them to Brindlewok.ini after the eight keys."""
    case.write_settings()  # as an older version wrote it: no additions
    p = case.start()
    p.wait_window()
    p.choose("Decoder Options")
    dialog = p.wait_dialog(OPTIONS_TITLE)
    xdotool("windowactivate", "--sync", dialog)
    grab_window(dialog)  # painted
    unchecked = [indicator(dialog, box[2]) for box in ADDITIONS]
    check(unchecked[0] == unchecked[2], "the two left check boxes differ although both are off")
    for key, text_at, _ in ADDITIONS[1:]:
        click(*dialog_point(dialog, *text_at))
    click(*dialog_point(dialog, *ACCEPT_AT))
    p.dialog_gone(dialog)

    p.choose("Decoder Options")
    dialog = p.wait_dialog(OPTIONS_TITLE)
    xdotool("windowactivate", "--sync", dialog)
    grab_window(dialog)
    shown = [indicator(dialog, box[2]) for box in ADDITIONS]
    check(shown[0] == unchecked[0], "\"%s\" shows changed though it was not clicked" % ADDITIONS[0][0])
    for i in (1, 2):
        check(shown[i] != unchecked[i], "the accepted %s box does not show checked at the next opening" % ADDITIONS[i][0])
    # The close box leaves everything as it was, the click on the first box too.
    click(*dialog_point(dialog, *ADDITIONS[0][1]))
    poll(lambda: indicator(dialog, ADDITIONS[0][2]) != unchecked[0], 3, "the clicked box to show checked")
    xdotool("key", "alt+F4")
    p.dialog_gone(dialog)
    p.choose("Exit")
    check(p.wait_exit() == 0, "Exit did not end with status 0")
    lines = open(case.settings_file()).read().splitlines()
    keys = [line.split("=")[0] for line in lines[1:]]
    check(keys == ["Window_X", "Window_Y", "Always_on_top", "Logerr", "DecodeMode", "OutputFormat",
                   "FileType", "ObjectType", "ExactLength", "Tags", "SplitChapters"],
          "Brindlewok.ini holds the keys %s" % keys)
    saved = case.read_settings()
    check((saved["ExactLength"], saved["Tags"], saved["SplitChapters"]) == (0, 1, 1),
          "Exit stored ExactLength=%d Tags=%d SplitChapters=%d, not 0, 1, 1"
          % (saved["ExactLength"], saved["Tags"], saved["SplitChapters"]))


def case_about(case):
    p = case.start()
    p.wait_window()
    # The menu opens with its top-left corner at the cursor.
    menu, (x, y) = p.right_click(40, 50)
    mg = geometry(menu)
    check(abs(mg[0] - x) <= 2 and abs(mg[1] - y) <= 2,
          "the menu opened at (%d, %d), not at the cursor (%d, %d)" % (mg[0], mg[1], x, y))
    xdotool("key", "Escape")
    poll(lambda: menu not in p.other_windows(), 5, "the menu to close on Esc")
    p.choose("About")
    dialog = p.wait_dialog(ABOUT_TITLE)
    shot = grab_window(dialog, frame=False)
    grab_window(dialog).save_png(case.path("about.png"))
    check(find_image(shot, resting_picture()) is not None, "the About box does not show bitmap 112")
    xdotool("windowactivate", "--sync", dialog)
    xdotool("key", "Escape")
    time.sleep(0.3)
    check(dialog in window_ids(p.proc.pid, ".*"), "Esc closed the About box")
    click(*dialog_point(dialog, 102 + 25, 171 + 8))  # "OK"
    p.dialog_gone(dialog)
    wait_rest(p, 3)


def drag_window(p, dx, dy, grab_at=(60, 100)):
    x, y = p.client_point(*grab_at)
    xdotool("mousemove", x, y)
    xdotool("mousedown", 1)
    steps = 5
    for i in range(1, steps + 1):
        xdotool("mousemove", x + dx * i // steps, y + dy * i // steps)
        time.sleep(0.02)
    xdotool("mouseup", 1)


def case_drag_exit(case):
    """Without a window manager: the window follows; Exit keeps the new place."""
    case.write_settings(Window_X=200, Window_Y=150)
    p = case.start()
    p.wait_window()
    check(p.origin() == (200, 150), "placed at %s, not (200, 150)" % (p.origin(),))
    drag_window(p, 100, 60)
    poll(lambda: p.origin() == (300, 210), 3, "the window to follow the drag to (300, 210)")
    drag_window(p, -340, -240)  # partly off the screen: negative coordinates
    poll(lambda: p.origin() == (-40, -30), 3, "the window to follow the drag to (-40, -30)")
    drag_window(p, 90, 60)
    poll(lambda: p.origin() == (50, 30), 3, "the window to follow the drag to (50, 30)")
    p.choose("Exit")
    check(p.wait_exit() == 0, "Exit did not end with status 0")
    s = case.read_settings()
    check((s["Window_X"], s["Window_Y"]) == (50, 30), "Exit stored (%d, %d), not (50, 30)" % (s["Window_X"], s["Window_Y"]))
    p = case.start()
    p.wait_window()
    check(p.origin() == (50, 30), "restarted at %s, not where it was left" % (p.origin(),))
    # Left partly off the screen, it comes back inside it at the next start.
    drag_window(p, -90, -60)
    poll(lambda: p.origin() == (-40, -30), 3, "the window to follow the drag to (-40, -30)")
    p.choose("Exit")
    p.wait_exit()
    s = case.read_settings()
    check((s["Window_X"], s["Window_Y"]) == (-40, -30), "Exit stored (%d, %d), not (-40, -30)" % (s["Window_X"], s["Window_Y"]))
    p = case.start()
    p.wait_window()
    check(p.origin() == (0, 0), "saved (-40, -30) placed the window at %s, not (0, 0)" % (p.origin(),))


def case_drag_close(case):
    """Under openbox: the window follows; closing through the window manager
    (Alt+F4) leaves the settings file as it was; Exit stores the new place."""
    case.write_settings(Window_X=200, Window_Y=150)
    before = open(case.settings_file(), "rb").read()
    p = case.start()
    p.wait_window()
    check(p.origin() == (200, 150), "placed at %s under openbox, not (200, 150)" % (p.origin(),))
    drag_window(p, 120, 70)
    poll(lambda: p.origin() == (320, 220), 3, "the window to follow the drag to (320, 220); it is at %s" % (p.origin(),))
    xdotool("windowactivate", "--sync", p.window)
    xdotool("key", "alt+F4")
    check(p.wait_exit() == 0, "closing did not end with status 0")
    after = open(case.settings_file(), "rb").read()
    check(after == before, "closing through the window manager changed the settings file:\n%s" % after.decode())
    # Exit under the window manager stores the place the window shows, so
    # the next start puts it there again (no drift by a frame's size).
    p = case.start()
    p.wait_window()
    check(p.origin() == (200, 150), "restarted at %s, not (200, 150)" % (p.origin(),))
    drag_window(p, 120, 70)
    poll(lambda: p.origin() == (320, 220), 3, "the window to follow the drag to (320, 220)")
    p.choose("Exit")
    p.wait_exit()
    p = case.start()
    p.wait_window()
    check(p.origin() == (320, 220), "after Exit at (320, 220) the next start put the window at %s" % (p.origin(),))


def case_open_with(case):
    a = case.media("short.aac", as_name="first song.aac")
    b = case.media("short.mp4", as_name="second.mp4")
    p = case.start(a, b)
    p.wait_window()
    wait_wav(case.path("first song.wav"), 20)
    wait_wav(case.path("second.wav"), 20)
    refs = cli_reference(case, [a, b])
    for inp, out in ((a, "first song.wav"), (b, "second.wav")):
        diff = same_file(case.path(out), refs[os.path.basename(inp)])
        check(diff is None, "%s is not what brindlewok-cli writes: %s" % (out, diff))
    # A second start hands its path (relative to its own folder) over and ends.
    other = case.path("elsewhere")
    case.media("short.aac", as_name="third.aac", folder="elsewhere")
    started = time.monotonic()
    second = case.start("third.aac", cwd=other)
    check(second.wait_exit(5) == 0, "the second start ended with status %d" % second.proc.returncode)
    log("the second start ended after %.2f s" % (time.monotonic() - started))
    wait_wav(os.path.join(other, "third.wav"), 20)
    check(len(window_ids(p.proc.pid, "^%s$" % MAIN_TITLE)) == 1 and p.proc.poll() is None,
          "the first program's window is not the one window")
    check(len(named_windows("^%s$" % MAIN_TITLE)) == 1, "there is more than one Brindlewok window")
    # A second start without paths only raises the running window and ends.
    third = case.start()
    check(third.wait_exit(5) == 0, "a second start without paths ended with status %d" % third.proc.returncode)
    check(len(named_windows("^%s$" % MAIN_TITLE)) == 1 and p.proc.poll() is None,
          "a second start without paths left %d windows" % len(named_windows("^%s$" % MAIN_TITLE)))


def wm_state(window):
    out = run(["xprop", "-id", str(window), "WM_STATE"]).stdout
    m = re.search(r"window state: (\w+)", out)
    return m.group(1) if m else None


def xprop_value(window, prop):
    return run(["xprop", "-id", str(window), prop]).stdout


def check_dialog_hints(p, dialog, what):
    """Transient for the main window, no minimise or maximise of its own."""
    transient = re.search(r"window id # (0x[0-9a-f]+)", xprop_value(dialog, "WM_TRANSIENT_FOR"))
    check(transient and int(transient.group(1), 16) == p.window,
          "%s is not transient for the main window: %s" % (what, xprop_value(dialog, "WM_TRANSIENT_FOR")))
    mwm = re.findall(r"0x[0-9a-f]+", xprop_value(dialog, "_MOTIF_WM_HINTS"))
    check(len(mwm) >= 3, "%s has no Motif hints" % what)
    flags, functions = int(mwm[0], 16), int(mwm[1], 16)
    # Functions given and none of minimise (0x8) and maximise (0x10), nor "all" (0x1).
    check(flags & 1 and not functions & 0x19, "%s offers to minimise or maximise: %s" % (what, mwm))
    actions = xprop_value(dialog, "_NET_WM_ALLOWED_ACTIONS")
    check("MAXIMIZE" not in actions, "the window manager lets %s be maximised: %s" % (what, actions))
    # Openbox offers to minimise any dialog all the same (and takes its owner
    # along): the dialog comes straight back, and so does the window.
    xdotool("windowminimize", dialog)
    poll(lambda: wm_state(dialog) == "Normal" and wm_state(p.window) == "Normal", 5,
         "%s and the main window to come back after minimising %s" % (what, what))


def case_dialog_hints(case):
    """Under a window manager the two dialogs and the message box belong to
    the main window, with a close box only; a second start brings back a
    minimised window."""
    p = case.start()
    p.wait_window()
    for item, title in (("About", ABOUT_TITLE), ("Decoder Options", OPTIONS_TITLE)):
        p.choose(item)
        dialog = p.wait_dialog(title)
        check_dialog_hints(p, dialog, title)
        xdotool("windowactivate", "--sync", dialog)
        xdotool("key", "alt+F4")
        p.dialog_gone(dialog)
    bad = case.fixture("aac/garbage.aac", "bad.aac")
    check(drop_files(case, p, [bad]) == "accepted", "the drop was refused")
    box = p.wait_dialog(ERROR_TITLE, 10)
    check_dialog_hints(p, box, "the message box")
    xdotool("windowactivate", "--sync", box)
    xdotool("key", "Return")
    p.dialog_gone(box)
    # Minimised, then a second start without files: the window is back.
    xdotool("windowminimize", p.window)
    poll(lambda: wm_state(p.window) == "Iconic", 5, "the window to be minimised")
    second = case.start()
    check(second.wait_exit(5) == 0, "the second start ended with status %d" % second.proc.returncode)
    poll(lambda: wm_state(p.window) == "Normal", 5, "the minimised window to come back at a second start")
    check("_NET_WM_STATE_HIDDEN" not in xprop_value(p.window, "_NET_WM_STATE"), "the window still says hidden")


def socket_files(case):
    folder = case.env.get("XDG_RUNTIME_DIR", "")
    return sorted(f for f in os.listdir(folder) if f.endswith(".socket")) if folder else []


def case_stopped_window(case):
    """A window that does not answer (stopped with SIGSTOP) keeps its
    socket: a second start says so and ends, and no second window opens; once
    the window runs again it takes the next start's files."""
    p = case.start()
    p.wait_window()
    sockets = socket_files(case)
    check(len(sockets) == 1, "expected one hand-over socket, found %s" % sockets)
    a = case.media("short.aac", as_name="while-stopped.aac")
    os.kill(p.proc.pid, signal.SIGSTOP)
    try:
        second = case.start(a)
        status = second.wait_exit(15)
        said = open(second.log_path).read()
        check(status == 1, "the second start ended with status %d" % status)
        check("does not answer" in said, "the second start did not say why: %r" % said)
        check(socket_files(case) == sockets, "the socket changed: %s" % socket_files(case))
    finally:
        os.kill(p.proc.pid, signal.SIGCONT)
    check(len(named_windows("^%s$" % MAIN_TITLE)) == 1, "a second window opened")
    b = case.media("short.aac", as_name="after.aac")
    third = case.start(b)
    check(third.wait_exit(5) == 0, "the start after the window ran again ended with status %d" % third.proc.returncode)
    wait_wav(case.path("after.wav"), 20)
    check(not os.path.exists(case.path("while-stopped.wav")), "the refused start's file was decoded")


def case_long_hand_over(case):
    """More than the 1 MiB one message may hold: 5000 paths of 215 bytes and
    a real file at the end, all taken by the running window."""
    p = case.start()
    p.wait_window()
    folder = case.path("many")
    os.makedirs(folder)
    stem = os.path.join(folder, "x")
    names = [stem + ("%05d" % i).rjust(215 - len(stem) - 4, "n") + ".txt" for i in range(5000)]
    last = case.media("short.aac", as_name="last.aac", folder="many")
    second = case.start(*(names + [last]))
    check(second.wait_exit(20) == 0, "the second start ended with status %d: %s"
          % (second.proc.returncode, open(second.log_path).read()))
    wait_wav(os.path.join(folder, "last.wav"), 30)
    check(len(named_windows("^%s$" % MAIN_TITLE)) == 1, "a second window opened")


def case_no_socket(case):
    """Where no hand-over socket can be made, a start says why on stderr and
    still opens its window: no runtime folder and a temporary folder that
    another user made first; a socket path too long for the system."""
    tmp = case.path("tmp")
    os.makedirs(tmp)
    taken = os.path.join(tmp, "brindlewok-%d" % os.getuid())
    os.mkdir(taken, 0o700)
    if os.getuid() == 0:
        os.chown(taken, 65534, 65534)
    else:
        os.chmod(taken, 0o755)  # not private: refused all the same
    long_runtime = case.path("r" * (120 - len(case.path(""))))
    os.makedirs(long_runtime, mode=0o700)
    os.chmod(long_runtime, 0o700)
    for env, words in (({"XDG_RUNTIME_DIR": None, "TMPDIR": tmp}, "XDG_RUNTIME_DIR is not set"),
                       ({"XDG_RUNTIME_DIR": long_runtime}, "too long")):
        saved = dict(case.env)
        for k, v in env.items():
            if v is None:
                case.env.pop(k, None)
            else:
                case.env[k] = v
        p = case.start()
        p.wait_window()
        said = open(p.log_path).read()
        check(words in said, "a start without a socket did not say why (%r): %r" % (words, said))
        p.proc.terminate()
        p.proc.wait(5)
        case.env = saved


def sink_inputs():
    return run(["pactl", "list", "short", "sink-inputs"]).stdout.strip()


def case_playback(case):
    """Playback on a real sound server (the private null sink): the stream
    plays, the window animates behind the modal options dialog, and Stop
    Decoding ends the stream without writing a file."""
    case.write_settings(DecodeMode=0)
    p = case.start()
    p.wait_window()
    long_aac = case.media("long.aac")
    check(drop_files(case, p, [long_aac]) == "accepted", "the drop was refused")
    poll(sink_inputs, 10, "a stream on the sound server")
    p.choose("Decoder Options")
    dialog = p.wait_dialog(OPTIONS_TITLE)
    first = p.shot()
    poll(lambda: picture(p.shot()).data != picture(first).data, 3, "the main window to animate behind the options dialog")
    xdotool("windowactivate", "--sync", dialog)
    xdotool("key", "alt+F4")
    p.dialog_gone(dialog)
    check(sink_inputs(), "the stream ended by itself")
    p.choose("Stop Decoding")
    poll(lambda: not sink_inputs(), 10, "the stream to end after Stop Decoding")
    wait_rest(p, 5)
    check(not os.path.exists(case.path("long.wav")), "playback wrote long.wav")


def case_screenshots(case, out_dir):
    """Refreshes the README's pictures: the window at rest and decoding, its
    menu, the options dialog and the About box."""
    os.makedirs(out_dir, exist_ok=True)
    p = case.start()
    p.wait_window()
    wait_rest(p).save_png(os.path.join(out_dir, "window.png"))
    menu, _ = p.right_click()
    x, y = p.origin()
    mg = geometry(menu)
    right = max(x + WINDOW_SIZE, mg[0] + mg[2]) + 4
    bottom = max(y + WINDOW_SIZE, mg[1] + mg[3]) + 4
    settled_grab(x - 4, y - 4, right - x + 4, bottom - y + 4).save_png(os.path.join(out_dir, "menu.png"))
    xdotool("key", "Escape")
    poll(lambda: menu not in p.other_windows(), 5, "the menu to close")
    for item, title, name in (("Decoder Options", OPTIONS_TITLE, "options.png"), ("About", ABOUT_TITLE, "about.png")):
        p.choose(item)
        dialog = p.wait_dialog(title)
        grab_window(dialog).save_png(os.path.join(out_dir, name))
        xdotool("windowactivate", "--sync", dialog)
        xdotool("key", "alt+F4")
        p.dialog_gone(dialog)
    long_aac = case.media("long.aac", as_name="Field recording.aac")
    check(drop_files(case, p, [long_aac]) == "accepted", "the drop was refused")

    def busy():
        s = p.shot()
        return s if 30 < file_bar(s) < 100 else None
    poll(busy, 20, "the file bar a third of the way", interval=0.02).save_png(os.path.join(out_dir, "decoding.png"))
    print("screenshots written to", out_dir)


CASES = {
    "rest": case_rest,
    "placement": case_placement,
    "drop": case_drop,
    "drop_folder": case_drop_folder,
    "drop_big_folder": case_drop_big_folder,
    "stop": case_stop,
    "stop_then_drop": case_stop_then_drop,
    "same_name": case_same_name,
    "topmost": case_topmost,
    "log": case_log,
    "message_box": case_message_box,
    "options": case_options,
    "options_additions": case_options_additions,
    "about": case_about,
    "drag_exit": case_drag_exit,
    "drag_close": case_drag_close,
    "open_with": case_open_with,
    "dialog_hints": case_dialog_hints,
    "stopped_window": case_stopped_window,
    "long_hand_over": case_long_hand_over,
    "no_socket": case_no_socket,
    "end_while_decoding": case_end_while_decoding,
    "end_while_converting": case_end_while_converting,
    "playback": case_playback,
    "screenshots": case_screenshots,
}

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "media":
        make_media(sys.argv[2])
        sys.exit(0)
    sys.exit(g.main(CASES))
