#!/usr/bin/env python3
# How long a caller waits for the door's credit box when the BBS starts it through
# `tinselqz-drop run` (drop file read, node folder made, door exec'd there) against the door
# started directly on its own door file: the median and the spread of many starts, each with the
# caller on a socket pair as a BBS hands it over.
#
#   bench/drop_start.py [BUILD_DIR] [STARTS]     (defaults: build, 40)
import os, shutil, socket, statistics, subprocess, sys, tempfile, time
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
starts = int(sys.argv[2]) if len(sys.argv) > 2 else 40
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folder = tempfile.mkdtemp(prefix="tq-drop-start-")
subprocess.run([os.path.join(build, "tinselqz-bank"), "build", os.path.join(root, "data/questions.txt"),
                os.path.join(folder, "TINSELQZ.DAT")], check=True, stdout=subprocess.DEVNULL)
HANDLE = 5
with open(os.path.join(folder, "DOOR32.SYS"), "w", newline="\r\n") as f:
    f.write("2\n%d\n38400\nTinsel BBS\n1\nJo Smith\nJoJo\n100\n45\n1\n1\n" % HANDLE)
direct = os.path.join(folder, "direct")
os.mkdir(direct)
os.symlink(os.path.join(folder, "TINSELQZ.DAT"), os.path.join(direct, "TINSELQZ.DAT"))
with open(os.path.join(direct, "VLDOORS.DAT"), "w", newline="\r\n") as f:
    f.write("0\nJo Smith\n\n\n38400\n1\n0\n0\n\nTRUE\n100\n0\n0\n45\n0\n0\nFALSE\nFALSE\nFALSE\n0\n")
CREDIT = b"\xc9\xcd\xcd"  # the box's top left corner and line

def one(argv, cwd, env):
    ours, theirs = socket.socketpair()
    def child():
        os.dup2(theirs.fileno(), HANDLE)
    start = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, env=env, preexec_fn=child, pass_fds=(HANDLE,),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    theirs.close()
    seen = b""
    while CREDIT not in seen:
        data = ours.recv(65536)
        if not data: raise SystemExit("the door ended before its credit box")
        seen += data
    took = time.perf_counter() - start
    ours.close()  # the caller hangs up: the door ends
    p.wait(timeout=10)
    return took

env = dict(os.environ, TINSELQZ_CONSOLE="none")
env.pop("TINSELQZ_COM1", None)
runs = {"tinselqz-drop run": ([os.path.join(build, "tinselqz-drop"), "run", "DOOR32.SYS", "--"], folder, env),
        "tinselqz directly": ([os.path.join(build, "tinselqz")], direct,
                              dict(env, TINSELQZ_COM1="fd:%d" % HANDLE))}
times = {name: [] for name in runs}
for _ in range(starts):  # alternated, so that load on the machine falls on both alike
    for name, (argv, cwd, e) in runs.items():
        times[name].append(one(argv, cwd, e))
for name, t in times.items():
    t.sort()
    print("%-18s median %.1f ms, fastest %.1f ms, 90th percentile %.1f ms (%d starts)" % (
        name, 1000 * statistics.median(t), 1000 * t[0], 1000 * t[int(0.9 * len(t))], len(t)))
shutil.rmtree(folder)
