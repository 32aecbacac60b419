#!/usr/bin/env python3
# A raw TCP caller who floods the door's answer prompt with keys at full speed for a while: how many
# keys the caller got rid of, the processor time the door spent meanwhile (as a share of one core),
# its resident memory before and at peak, and its end once the caller hangs up.
#
#   bench/flood.py [BUILD_DIR] [SECONDS]     (defaults: build, 20)
import os, re, select, shutil, socket, subprocess, sys, tempfile, time
build = sys.argv[1] if len(sys.argv) > 1 else "build"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
B = os.path.abspath(os.path.join(build, "tinselqz"))
folder = tempfile.mkdtemp(prefix="tq-flood-")
shutil.copy(os.path.join(root, "data/standalone/VLDOORS.DAT"), folder)
subprocess.run([os.path.join(build, "tinselqz-bank"), "build", os.path.join(root, "data/questions.txt"),
                os.path.join(folder, "TINSELQZ.DAT")], check=True, stdout=subprocess.DEVNULL)
env = dict(os.environ, TINSELQZ_COM1="tcp-listen:127.0.0.1:0,raw", TINSELQZ_CONSOLE="none")
p = subprocess.Popen([B], env=env, stderr=subprocess.PIPE, cwd=folder)
line = p.stderr.readline().decode()
port = int(re.search(r":(\d+)", line.split("listens on")[1]).group(1))
s = socket.create_connection(("127.0.0.1", port))
seen = b""
def until(t):
    global seen
    while t not in seen:
        seen += s.recv(65536)
def rss():
    for l in open(f"/proc/{p.pid}/status"):
        if l.startswith("VmRSS"): return int(l.split()[1])
tick = os.sysconf("SC_CLK_TCK")
def cpu():
    f = open(f"/proc/{p.pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / tick  # utime + stime
until(b"[y/n]"); s.send(b"y"); until(b"Enter Answer")
time.sleep(0.2)
before = rss(); peak = before
junk = b"x" * 65536; sent = 0; t0 = time.time(); c0 = cpu()
s.setblocking(False)
while time.time() - t0 < seconds and p.poll() is None:
    r, w, _ = select.select([s], [s], [], 0.1)
    if r:
        try: seen += s.recv(65536)
        except (BlockingIOError, ConnectionResetError): pass
    if w:
        try: sent += s.send(junk)
        except BlockingIOError: pass
        except OSError: break
    peak = max(peak, rss())
el = time.time() - t0
used = cpu() - c0 if p.poll() is None else float("nan")
print(f"sent {sent/1024:.0f} KiB in {el:.1f} s ({sent/1024/el:.1f} KiB/s); door CPU {used:.2f} s "
      f"({100*used/el:.0f}% of a core); RSS before {before} KB, peak {peak} KB; "
      f"door alive: {p.poll() is None}")
s.close()
t1 = time.time(); rc = p.wait(60)
print(f"after close: exit {rc} in {time.time()-t1:.2f} s")
shutil.rmtree(folder)
