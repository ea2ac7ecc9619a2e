#!/usr/bin/env python3
"""The steps around the Windows package that need no Wine: the versions that make-msi refuses,
and signing the program and the installer (windows/installer/sign) with a code-signing
certificate made here, checked with `osslsigncode verify`.
Usage: package_steps.py BUILD_DIR PACKAGE.msi. Needs openssl, osslsigncode, wixl and msitools."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_MSI = os.path.join(ROOT, "windows", "installer", "make-msi")
SIGN = os.path.join(ROOT, "windows", "installer", "sign")
PASSWORD = "Fr3ight-car test key"

results = []


def check(name, ok, detail=""):
    print(f"{'ok' if ok else 'FAIL'}: {name}{'' if ok else ': ' + detail}", flush=True)
    results.append(ok)


def run(command, env=None, stdin=None):
    return subprocess.run(command, env=env, input=stdin, capture_output=True, text=True,
                          timeout=120)


# Versions as Windows Installer compares them: three fields, 255.255.65535 at most.
VERSIONS = [
    ("0.2.0", True),
    ("1.2", True),
    ("255.255.65535", True),
    ("0.1.0.1", False),  # a fourth field is ignored: it would not replace 0.1.0.0
    ("256.0.0", False),
    ("1.2.65536", False),
    ("1.2.3-rc1", False),
    ("", False),
]


def check_versions(build, work):
    for version, accepted in VERSIONS:
        output = os.path.join(work, "version.msi")
        if os.path.exists(output):
            os.remove(output)
        result = run([MAKE_MSI, build, "-o", output, "-D", f"ProductVersion={version}"])
        made = result.returncode == 0 and os.path.isfile(output)
        if accepted:
            check(f"version {version!r} makes a package", made, result.stderr[-400:])
        else:
            check(f"version {version!r} is refused with a reason and no package",
                  not made and f'"{version}"' in result.stderr and not os.path.exists(output),
                  result.stderr[-400:])


def make_certificate(work):
    """A self-signed code-signing certificate and its PKCS#12 file."""
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    pkcs12 = os.path.join(work, "signing.p12")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert, "-subj", "/CN=Tarvisk test signing",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pkcs12,
                    "-passout", "stdin"], input=PASSWORD, text=True, check=True,
                   capture_output=True)
    return cert, pkcs12


def verified(path, cert):
    result = run(["osslsigncode", "verify", "-in", path, "-CAfile", cert])
    return result.returncode == 0, (result.stdout + result.stderr)[-400:]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_signing(build, msi, work):
    cert, pkcs12 = make_certificate(work)
    files = []
    for source in (os.path.join(build, "tarvisk.exe"), msi):
        copy = os.path.join(work, os.path.basename(source))
        shutil.copyfile(source, copy)
        files.append(copy)
    unsigned = [read(path) for path in files]
    base = {k: v for k, v in os.environ.items() if not k.startswith("TARVISK_SIGN_")}

    result = run([SIGN, *files], env=base)
    check("no certificate: nothing is signed, and it says so",
          result.returncode == 0 and "unsigned" in result.stderr
          and [read(path) for path in files] == unsigned, result.stderr[-400:])

    wrong = dict(base, TARVISK_SIGN_PKCS12=pkcs12, TARVISK_SIGN_PASSWORD="not the password")
    result = run([SIGN, files[0]], env=wrong)
    check("a wrong password fails, and the file is left as it was",
          result.returncode != 0 and read(files[0]) == unsigned[0]
          and not os.path.exists(files[0] + ".signed"), result.stderr[-400:])

    env = dict(base, TARVISK_SIGN_PKCS12=pkcs12, TARVISK_SIGN_PASSWORD=PASSWORD)
    result = run([SIGN, *files], env=env)
    check("signing the program and the installer succeeds", result.returncode == 0,
          result.stderr[-400:])
    check("the password is never in what the step prints", PASSWORD not in result.stderr)
    for path, before in zip(files, unsigned):
        ok, detail = verified(path, cert)
        check(f"{os.path.basename(path)}: the signature verifies against the certificate",
              ok and read(path) != before, detail)
    # A build signed again (package-windows run twice) carries one signature, not two.
    run([SIGN, files[0]], env=env)
    ok, detail = verified(files[0], cert)
    check("signing a signed program again keeps one valid signature",
          ok and "Number of verified signatures: 1" in detail, detail)

    other_cert, _ = make_certificate(tempfile.mkdtemp(dir=work))
    ok, _ = verified(files[0], other_cert)
    check("the signature does not verify against another certificate", not ok)


def main(build, msi):
    work = tempfile.mkdtemp(prefix="tarvisk-package-steps-")
    try:
        check_versions(build, work)
        check_signing(build, msi, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failed = results.count(False)
    print(f"{len(results) - failed} of {len(results)} checks passed", flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
