#!/usr/bin/env python3
"""The mail program's speed figures, each measured in one run beside its anchor.

    xvfb-run -a python3 bench/kelvo_figures.py [BUILD]      (BUILD: the build folder, "build")

Prints one line per figure: what was measured, the anchor it is set against, their ratio and the
aim. A figure that cannot be measured here (no display, no dovecot) is reported as skipped with
the reason. Everything runs in a temporary folder; the real program runs with its own home,
platform root and ports there.

  session     an upload session of 5,000 mails of 2 KB in the real program (started, then
              "kelvo go" until the log says "Finished.") against "bzip2 -9" of the same bytes;
              the median of three rounds of each
  synced      the same session from an outbox synced to disk ("sync" after the mails are
              written, as an outbox is that has waited for the next transfer) against "bzip2 -9"
              followed by "bzip2 -d" of the same bytes (what the gateway must do before it
              confirms)
  bench       both sessions in kelvo_transfer_bench (no window)
  smtp        1,000 mails of 2 KB from Python's smtplib into the program's SMTP server, against a
              small Python server that writes each mail, syncs it and its folder; three rounds of
              each in turn, the medians
  pop3        retrieval of those 1,000 mails from the program's POP3 server, against dovecot's
              POP3 server (Debian dovecot-pop3d) over the same messages
  start       start-up with a 9.2 MB, 193,000-line program log against the same start with an
              empty log: processor time and peak memory
  idle        wake-ups of the whole idle program over 10 s, against the folder monitor's one poll
              a second
  stop        a stop during a session whose gateway has stopped answering, against one second
              (kelvo_transfer_bench)
"""
import json
import os
import poplib
import shutil
import signal
import smtplib
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
KELVO = os.path.join(BUILD, "kelvo", "app", "kelvo")
GATEWAY = os.path.join(BUILD, "testkit", "gateway", "gateway-sim")
TRANSFER_BENCH = os.path.join(BUILD, "bench", "kelvo_transfer_bench")
DOVECOT_POP3 = "/usr/lib/dovecot/pop3"
DOMAIN = "qtkmail.example"

results = []


def report(name, measured, anchor, ratio, aim):
    results.append((name, measured, anchor, "%.2fx" % ratio if ratio is not None else "-", aim))
    print("kelvo_figures: %s: %s against %s: %s" % results[-1][:4], flush=True)


def skipped(name, why, aim):
    results.append((name, "skipped: " + why, "", "-", aim))
    print("kelvo_figures: %s: %s" % results[-1][:2], flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def connectable(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.recv(512)  # the greeting: the server has taken the connection whole
        return True
    except OSError:
        return False


def mail_text(i, size):
    # Mail-like text: words and line ends, now and then a stretch of binary bytes.
    words = [b"Received: ", b"from ", b"vessel ", b"gateway ", b"position ", b"\r\n", b"Subject: ",
             b"weather ", b"report ", b"the ", b"and ", b"12.5N "]
    seed = (i * 2654435761) & 0xFFFFFFFF
    out = bytearray(b"From: bench@%s\r\nTo: joe@far.example\r\nSubject: report %d\r\n\r\n"
                    % (DOMAIN.encode(), i))
    while len(out) < size:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        if seed % 16 == 0:
            out += bytes((seed >> k) & 0xFF for k in range(40))
        else:
            out += words[(seed >> 8) % len(words)]
    return bytes(out[:size])


class Station:
    """A home, platform root and spool folder for the real program, with a gateway simulator."""

    def __init__(self, top):
        self.top = top
        self.home = os.path.join(top, "home")
        self.platform = os.path.join(top, "platform")
        self.parent = os.path.join(top, "kelvo")
        self.spool = os.path.join(self.parent, "spool")
        for d in (self.home, self.platform, self.spool):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.pop3_port = free_port()
        self.smtp_port = free_port()
        self.env = dict(os.environ, HOME=self.home, KELVO_PLATFORM_ROOT=self.platform,
                        KELVO_SPOOL_PARENT=self.parent, KELVO_POP3_PORT=str(self.pop3_port),
                        KELVO_SMTP_PORT=str(self.smtp_port))
        self.gateway = subprocess.Popen([GATEWAY, "--port", "0", "--account", "bench:pw"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.gateway.stdout.readline()
        self.gateway_port = int(line.rsplit(":", 1)[1])
        # The simulator prints every event; nobody reads them.
        subprocess.Popen(["cat"], stdin=self.gateway.stdout, stdout=subprocess.DEVNULL)
        key = "HKEY_CURRENT_USER\\Software\\Brenmoor, LLC\\QTK Kelvo"
        hive = ("Windows Registry Editor Version 5.00\r\n\r\n[%s\\Gateway]\r\n\"username\"=\"bench\"\r\n"
                "\"password\"=\"pw\"\r\n\"xport\"=dword:%08x\r\n\r\n" % (key, self.gateway_port))
        with open(os.path.join(self.platform, "HKEY_CURRENT_USER.reg"), "w", newline="") as f:
            f.write(hive)
        with open(os.path.join(self.spool, "Net.Ini"), "w", newline="") as f:
            f.write("[HOSTS]\r\nkelvo.%s=127.0.0.1\r\n" % DOMAIN)
        self.program = None

    def log_path(self):
        return os.path.join(self.spool, "kelvo.log")

    def log(self):
        try:
            with open(self.log_path(), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def start(self):
        self.program = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "run.sh"), BUILD],
                                        env=self.env, cwd=ROOT, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not wait_for(lambda: connectable(self.smtp_port) and connectable(self.pop3_port), 60):
            raise RuntimeError("kelvo did not start")

    def word(self, word, timeout=60):
        subprocess.run([KELVO, word], env=self.env, cwd=self.spool, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)

    def stop(self):
        if self.program and self.program.poll() is None:
            try:
                self.word("kill", 20)
                self.program.wait(30)
            except (subprocess.SubprocessError, OSError):
                self.program.kill()
                self.program.wait()
        self.program = None

    def close(self):
        self.stop()
        self.gateway.send_signal(signal.SIGINT)
        try:
            self.gateway.wait(10)
        except subprocess.TimeoutExpired:
            self.gateway.kill()

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.program.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_kb(self):
        with open("/proc/%d/status" % self.program.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def switches(self):
        total = 0
        task = "/proc/%d/task" % self.program.pid
        for tid in os.listdir(task):
            try:
                with open(os.path.join(task, tid, "status")) as f:
                    for line in f:
                        if "voluntary_ctxt_switches" in line:
                            total += int(line.split()[1])
            except OSError:
                pass
        return total


def figure_session(station, synced=False):
    outbox = os.path.join(station.spool, "OutBox")
    sessions, anchors, floors = [], [], []
    done_before = station.log().count("Finished.")
    for round_ in range(3):
        os.makedirs(outbox, exist_ok=True)
        names = []
        for i in range(5000):
            name = "%08X%03X%06X.Mail" % (round_ + 1, 0, i)
            names.append(name)
            with open(os.path.join(outbox, name), "wb") as f:
                f.write(b"Forward-Path: <joe@far.example>\r\nReturn-Path: <bench@%s>\r\n"
                        b"Received: from deck\r\n" % DOMAIN.encode() + mail_text(i, 2048 - 90))
        whole = os.path.join(station.top, "all")
        with open(whole, "wb") as out:
            for name in sorted(names):
                with open(os.path.join(outbox, name), "rb") as f:
                    out.write(f.read())
        start = time.monotonic()
        subprocess.run("bzip2 -9 < '%s' > '%s.bz2'" % (whole, whole), shell=True, check=True)
        anchors.append(time.monotonic() - start)
        start = time.monotonic()
        subprocess.run("bzip2 -d < '%s.bz2' > /dev/null" % whole, shell=True, check=True)
        floors.append(anchors[-1] + time.monotonic() - start)
        if synced:
            # An outbox that has waited for the next transfer is on disk, not only in memory.
            os.sync()
        start = time.monotonic()
        station.word("go")
        # The run's first session starts the log afresh; each later one appends to it.
        done = wait_for(lambda: station.log().count("Finished.") >= done_before + round_ + 1, 600)
        sessions.append(time.monotonic() - start)
        if not done or os.listdir(outbox):
            raise RuntimeError("the session did not send the outbox")
    s, a, f = statistics.median(sessions), statistics.median(anchors), statistics.median(floors)
    if synced:
        report("session, synced outbox (real program)", "%.2f s" % s,
               "bzip2 -9 then -d %.2f s" % f, s / f, "at most 1.5x")
    else:
        report("session (real program)", "%.2f s" % s, "bzip2 -9 %.2f s" % a, s / a, "at most 1.3x")


def figure_synced_session(station):
    figure_session(station, synced=True)


def figure_transfer_bench():
    out = subprocess.run([TRANSFER_BENCH, "--benchmark_filter=UploadSession|StopDuringSilent",
                          "--benchmark_format=json"], capture_output=True, text=True, timeout=1200)
    data = {"/".join(b["name"].split("/")[:4]): b for b in json.loads(out.stdout)["benchmarks"]}
    b = data.get("BM_UploadSessionAgainstBzip2Time/5000/2048/0")
    if b and "time_ratio" in b:
        report("session (kelvo_transfer_bench)", "%.2f s" % b["session_s"],
               "bzip2 -9 %.2f s" % b["bzip2_9_s"], b["time_ratio"], "at most 1.2x")
    else:
        skipped("session (kelvo_transfer_bench)", (b or {}).get("error_message", "no result"),
                "at most 1.2x")
    b = data.get("BM_UploadSessionAgainstBzip2Time/5000/2048/1")
    if b and "floor_ratio" in b:
        report("session, synced outbox (kelvo_transfer_bench)", "%.2f s" % b["session_s"],
               "bzip2 -9 then -d %.2f s" % (b["bzip2_9_s"] + b["bzip2_d_s"]), b["floor_ratio"],
               "at most 1.5x")
    else:
        skipped("session, synced outbox (kelvo_transfer_bench)",
                (b or {}).get("error_message", "no result"), "at most 1.5x")
    b = data.get("BM_StopDuringSilentGateway/iterations:1/real_time")
    if b and "stop_s" in b:
        report("stop, silent gateway", "%.3f s" % b["stop_s"], "1 s", b["stop_ratio"], "at most 1.0x")
    else:
        skipped("stop, silent gateway", (b or {}).get("error_message", "no result"), "at most 1.0x")


# The start of each anchor server: it listens on a free loopback port and publishes its number,
# whole, in the file named by its first argument.
ANCHOR_LISTEN = r'''
import os, socket, subprocess, sys
port_file = sys.argv[1]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
'''

ANCHOR_SMTP = ANCHOR_LISTEN + r'''
folder = sys.argv[2]
count = 0
while True:  # one client at a time, until killed
    connection, _ = server.accept()
    reader = connection.makefile("rb")
    send = lambda text: connection.sendall(text.encode() + b"\r\n")
    send("220 anchor ready")
    while True:
        line = reader.readline()
        if not line:
            break
        word = line[:4].upper()
        if word == b"DATA":
            send("354 go on")
            lines = []
            while True:
                line = reader.readline()
                if line in (b".\r\n", b".\n", b""):
                    break
                lines.append(line[1:] if line.startswith(b"..") else line)
            count += 1
            tmp = os.path.join(folder, "%d.tmp" % count)
            with open(tmp, "wb") as f:
                f.write(b"".join(lines))
                f.flush()
                os.fsync(f.fileno())
            os.rename(tmp, os.path.join(folder, "%d.eml" % count))
            fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(fd)
            os.close(fd)
            send("250 ok")
        elif word == b"QUIT":
            send("221 bye")
            break
        else:
            send("250 ok")
    connection.close()
'''


def send_mails(port, count):
    sender = recipient = "bench@" + DOMAIN
    bodies = [mail_text(i, 2048) for i in range(count)]
    start = time.monotonic()
    client = smtplib.SMTP("127.0.0.1", port, timeout=60)
    client.ehlo("deck")
    for body in bodies:
        client.sendmail(sender, [recipient], body)
    client.quit()
    return count / (time.monotonic() - start)


def figure_smtp(station):
    # Rounds of each in turn, so that the disk's changing load falls on both alike; the anchor
    # writes beside the program's outbox, so that both make their files in like places.
    folder = os.path.join(station.spool, "AnchorBox")
    os.makedirs(folder)
    port_file = os.path.join(station.top, "anchor-smtp.port")
    server = subprocess.Popen([sys.executable, "-c", ANCHOR_SMTP, port_file, folder])
    try:
        wait_for(lambda: os.path.exists(port_file), 30)
        with open(port_file) as f:
            port = int(f.read())
        ours, anchor = [], []
        for _ in range(3):
            ours.append(send_mails(station.smtp_port, 1000))
            anchor.append(send_mails(port, 1000))
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    ours, anchor = statistics.median(ours), statistics.median(anchor)
    report("local SMTP, 1,000 mails", "%.0f mails/s" % ours, "fsync server %.0f mails/s" % anchor,
           ours / anchor, "at least 1.0x")


# Serves each connection with dovecot's POP3 server, logged in already, over stdin and stdout.
ANCHOR_POP3 = ANCHOR_LISTEN + r'''
config, home = sys.argv[2], sys.argv[3]
command = ["/usr/lib/dovecot/pop3", "-c", config]
user = "nobody" if os.geteuid() == 0 else os.environ.get("USER", "bench")
if os.geteuid() == 0:  # dovecot serves no mail as root
    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
while True:
    connection, _ = server.accept()
    connection.sendall(b"+OK ready\r\n")  # a logged-in session starts without a greeting
    subprocess.Popen(command, stdin=connection, stdout=connection, stderr=subprocess.DEVNULL,
                     env={"HOME": home, "USER": user, "PATH": os.environ.get("PATH", "")})
    connection.close()
'''


def retrieve(port, login, count):
    client = poplib.POP3("127.0.0.1", port, timeout=60)
    if login:
        client.user("bench")
        client.pass_("pw")
    start = time.monotonic()
    messages = client.stat()[0]
    for i in range(1, messages + 1):
        client.retr(i)
    elapsed = time.monotonic() - start
    client.quit()
    if messages != count:
        raise RuntimeError("%d messages where %d were expected" % (messages, count))
    return elapsed


def figure_pop3(station):
    if not os.access(DOVECOT_POP3, os.X_OK):
        skipped("local POP3, 1,000 mails", "dovecot-pop3d is not installed", "at least 1.0x")
        return
    mailbox = os.path.join(station.spool, "bench")
    names = sorted(n for n in os.listdir(mailbox) if n.endswith(".Mail"))
    for name in names[1000:]:  # the SMTP rounds left more
        os.remove(os.path.join(mailbox, name))
    names = names[:1000]
    top = tempfile.mkdtemp(prefix="dovecot-", dir=station.top)
    maildir = os.path.join(top, "Maildir")
    for d in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, d))
    for i, name in enumerate(names):
        shutil.copyfile(os.path.join(mailbox, name), os.path.join(maildir, "new", "%d.bench" % i))
    config = os.path.join(top, "dovecot.conf")
    with open(config, "w") as f:
        f.write("mail_location = maildir:%s\nlog_path = /dev/null\nssl = no\n" % maildir)
    # Dovecot may serve as another user (never as root): it passes through the station's folder
    # into its own, which it may read and write.
    os.chmod(station.top, 0o711)
    for d, _, files in os.walk(top):
        os.chmod(d, 0o777)
        for name in files:
            os.chmod(os.path.join(d, name), 0o666)
    port_file = os.path.join(top, "port")
    server = subprocess.Popen([sys.executable, "-c", ANCHOR_POP3, port_file, config, top])
    try:
        wait_for(lambda: os.path.exists(port_file), 30)
        with open(port_file) as f:
            port = int(f.read())
        # One session each first: dovecot builds its index, both read their folders once.
        retrieve(port, False, len(names))
        retrieve(station.pop3_port, True, len(names))
        ours = statistics.median(retrieve(station.pop3_port, True, len(names)) for _ in range(3))
        anchor = statistics.median(retrieve(port, False, len(names)) for _ in range(3))
    finally:
        server.kill()
        server.wait()
    report("local POP3, %d mails" % len(names), "%.3f s" % ours, "dovecot %.3f s" % anchor,
           anchor / ours, "at least 1.0x")


def settled_start(station, settle=3.0):
    station.start()
    time.sleep(settle)  # whatever the start set going has run its course
    return station.cpu_seconds(), station.peak_kb()


def figure_start_and_idle(station):
    with open(station.log_path(), "wb"):
        pass
    cpu_empty, kb_empty = settled_start(station)
    before = station.switches()
    time.sleep(10)
    per_second = (station.switches() - before) / 10.0
    report("idle wake-ups", "%.1f a second" % per_second, "folder monitor 1 a second",
           per_second / 1.0, "at most 1.2x")
    station.stop()

    line = "CMail[6] 07:54:36 Sending report %06d fleet\r\n"
    with open(station.log_path(), "w", newline="") as f:
        for i in range(193000):
            f.write(line % i)
    size = os.path.getsize(station.log_path()) / 1e6
    cpu_long, kb_long = settled_start(station)
    station.stop()
    report("start, %.1f MB log: processor" % size, "%.2f s" % cpu_long, "empty log %.2f s" % cpu_empty,
           cpu_long / cpu_empty, "at most 1.5x")
    report("start, %.1f MB log: memory" % size, "%d MB" % (kb_long // 1024),
           "empty log %d MB" % (kb_empty // 1024), kb_long / kb_empty, "flat (1.0x)")


def main():
    for path in (KELVO, GATEWAY, TRANSFER_BENCH):
        if not os.access(path, os.X_OK):
            sys.exit("kelvo_figures: %s is not built" % path)
    top = tempfile.mkdtemp(prefix="kelvo-figures-")
    station = None
    try:
        figure_transfer_bench()
        if not os.environ.get("DISPLAY"):
            for name in ("session (real program)", "session, synced outbox (real program)",
                         "local SMTP", "local POP3", "idle wake-ups", "start"):
                skipped(name, "no display (run under xvfb-run -a)", "")
        else:
            station = Station(top)
            for figure in (figure_start_and_idle, figure_smtp, figure_pop3, figure_session,
                           figure_synced_session):
                try:
                    if figure is not figure_start_and_idle and not station.program:
                        station.start()
                    figure(station)
                except Exception as e:  # one figure that fails does not hide the others
                    traceback.print_exc()
                    skipped(figure.__name__[len("figure_"):], str(e), "")
    finally:
        if station:
            station.close()
        shutil.rmtree(top, ignore_errors=True)
    widths = [max(len(str(r[i])) for r in results + [("figure", "measured", "anchor", "ratio", "aim")])
              for i in range(5)]
    for row in [("figure", "measured", "anchor", "ratio", "aim")] + results:
        print("  ".join(str(v).ljust(w) for v, w in zip(row, widths)))


if __name__ == "__main__":
    main()
