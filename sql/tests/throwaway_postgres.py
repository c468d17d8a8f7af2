"""A throwaway PostgreSQL server for the SQL tests and benchmarks.

A private installation (PostgreSQL's own binaries copied, its share and
lib folders linked, the extension's files added) in a temporary folder;
initdb and pg_ctl as an unprivileged user (nobody when run as root); the
server listens only on a Unix socket in that folder. The caller stops it
(stop()) and removes the folder whatever happens.
"""

import os
import pwd
import shutil
import subprocess


class Postgres:
    def __init__(self, work, args):
        bindir = subprocess.check_output(["pg_config", "--bindir"], text=True).strip()
        sharedir = subprocess.check_output(["pg_config", "--sharedir"], text=True).strip()
        pkglibdir = subprocess.check_output(["pg_config", "--pkglibdir"], text=True).strip()
        self.work = work
        # The private installation: where the binaries lie decides where the
        # server looks for its share and lib folders.
        root = os.path.join(work, "root")
        mine = lambda path: os.path.join(root, path.lstrip("/"))
        os.makedirs(mine(bindir))
        for program in ("postgres", "initdb", "pg_ctl"):
            shutil.copy2(os.path.join(bindir, program), mine(bindir))
        for source, extra in ((sharedir, None), (pkglibdir, None)):
            os.makedirs(mine(source))
            for entry in os.listdir(source):
                if source == sharedir and entry == "extension":
                    continue
                os.symlink(os.path.join(source, entry), os.path.join(mine(source), entry))
        extension = os.path.join(mine(sharedir), "extension")
        os.makedirs(extension)
        for entry in os.listdir(os.path.join(sharedir, "extension")):
            os.symlink(os.path.join(sharedir, "extension", entry), os.path.join(extension, entry))
        shutil.copy(args.control, os.path.join(extension, "zolt.control"))
        shutil.copy(args.script, os.path.join(extension, os.path.basename(args.script)))
        shutil.copy(args.module, os.path.join(mine(pkglibdir), "zolt.so"))
        self.bin = mine(bindir)
        # The build tree's module finds the library relative to itself,
        # which its copy here cannot: the server gets a copy of the library
        # of its own, where the server's user can read it (a build tree
        # under /root is closed to others).
        libraries = os.path.join(root, "zolt-lib")
        os.makedirs(libraries)
        shutil.copy(args.library, os.path.join(libraries, "libzolt.so.0"))
        self.environment = dict(os.environ, LD_LIBRARY_PATH=libraries)
        self.socket = os.path.join(work, "socket")
        self.data = os.path.join(work, "data")
        os.makedirs(self.socket)
        os.makedirs(self.data)
        self.as_user = []
        if os.geteuid() == 0:  # PostgreSQL refuses to run as root
            user = pwd.getpwnam("nobody")
            for path in (self.socket, self.data):
                os.chown(path, user.pw_uid, user.pw_gid)
            os.chmod(work, 0o755)
            self.as_user = ["runuser", "-u", "nobody", "--"]
        self.started = False

    def start(self):
        subprocess.run(self.as_user + [os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "zolt",
                                       "--auth=trust", "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, stdout=subprocess.DEVNULL, cwd=self.work)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
            conf.write("listen_addresses = ''\nunix_socket_directories = '%s'\nfsync = off\n" % self.socket)
        self.started = True
        subprocess.run(self.as_user + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-w", "-l",
                                       os.path.join(self.data, "server.log"), "start"],
                       check=True, stdout=subprocess.DEVNULL, env=self.environment, cwd=self.work)

    def stop(self):
        if self.started:
            subprocess.run(self.as_user + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-w", "-m",
                                           "immediate", "stop"], stdout=subprocess.DEVNULL, cwd=self.work)

    def psql(self, sql, stdin=None, fail=False):
        run = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-F", ",", "-v", "ON_ERROR_STOP=1", "-h", self.socket,
                              "-U", "zolt", "-d", "postgres", "-c", sql] if stdin is None else
                             ["psql", "-X", "-q", "-A", "-t", "-F", ",", "-v", "ON_ERROR_STOP=1", "-h", self.socket,
                              "-U", "zolt", "-d", "postgres", "-f", "-"],
                             input=stdin if stdin is not None else None, capture_output=True, text=True)
        if fail:
            return run
        if run.returncode != 0:
            raise RuntimeError("psql failed on %s: %s" % ((sql or stdin)[:200], run.stderr))
        return [line.split(",") for line in run.stdout.splitlines() if line]
