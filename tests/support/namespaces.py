"""The private namespaces the whole-program tests run in, and why one cannot be made here.

unshare_prefix(mount) is the command that runs a program in a new network namespace (and a new
mount namespace when `mount`): as root directly, otherwise inside a user namespace where the
user is root. problem(prefix) tries it once and, when it fails, says why in words a newcomer can
act on: what failed, the cause, and the cure.
"""

import os
import subprocess


def unshare_prefix(mount):
    spaces = ["--mount", "--net"] if mount else ["--net"]
    if os.geteuid() == 0:
        return ["unshare", *spaces]
    return ["unshare", "--user", "--map-root-user", *spaces]


def _sysctl(name):
    try:
        with open("/proc/sys/" + name.replace(".", "/")) as f:
            return f.read().strip()
    except OSError:
        return None


def _cause(error):
    """The cause and the cure of the failure whose message is `error`."""
    if "root filesystem propagation" in error:
        # unshare --mount makes / private first, which needs / to be a mount point.
        return ("The root folder here is not a mount point, as in a chroot into a plain folder: "
                "bind the folder onto itself before entering it (as root, "
                "mount --bind DIR DIR), or run the tests outside the chroot.")
    if os.geteuid() == 0:
        return ("Even root may not make namespaces here (a container without CAP_SYS_ADMIN, or "
                "a seccomp filter that forbids unshare): run the tests on the machine itself or "
                "in a privileged container.")
    for name, off, on in (("user.max_user_namespaces", "0", "15000"),
                          ("kernel.unprivileged_userns_clone", "0", "1"),
                          ("kernel.apparmor_restrict_unprivileged_userns", "1", "0")):
        if _sysctl(name) == off:
            return (f"This system forbids unprivileged user namespaces ({name} = {off}): "
                    f"allow them as root (sysctl -w {name}={on}), or run make test as root.")
    return ("The kernel refuses this user a user namespace: it always does inside a chroot, and "
            "a container may forbid it. Run make test as root (in a chroot, one bound onto "
            "itself: mount --bind DIR DIR before entering it), or outside the chroot.")


def problem(prefix):
    """None when `prefix true` runs; otherwise one paragraph saying what failed and why."""
    command = " ".join(prefix)
    try:
        probe = subprocess.run(prefix + ["true"], capture_output=True, text=True)
    except OSError as e:
        return (f"cannot run {command}: {e}. unshare comes with Debian's util-linux package "
                "(make test installs it).")
    if probe.returncode == 0:
        return None
    error = probe.stderr.strip() or f"exit status {probe.returncode}"
    kind = "network and mount namespace" if "--mount" in prefix else "network namespace"
    return (f"these tests run the program in a private {kind}, and {command} cannot make one "
            f"here: {error}\n{_cause(error)}")
