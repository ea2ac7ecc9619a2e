#!/usr/bin/python3
"""A dashboard that asks for a client certificate signed by the company's CA: the chooser lists
the certificates of a smart card (a SoftHSM2 token, through p11-kit) and takes a PKCS#12 file,
a token's PIN and a file's password are asked, and a refusal or no certificate at all ends on
the shell's error page. Dialogs are read and pressed through the accessibility tree and typed
into through the keyboard, as a person does."""

import subprocess

from harness import (ACCESSIBLE_ENV, DASHBOARD_ROOT, DASHBOARD_TITLE, E2ETestCase, holds, main,
                     run_until)
import test_error_page

CHOOSER = "Choose a certificate"
FILE_CHOOSER = "Choose a certificate file"
PIN_DIALOG = "Enter PIN"
PASSWORD_DIALOG = "Certificate file password"
TOKEN = "Tarvisk test card"
PIN = "4321"
FILE_PASSWORD = "wagon-7"
USER = "Ada Worker"
CLIENT_CA = "Tarvisk test client CA"
NEEDS_CERTIFICATE = "This page needs a certificate"
NOT_ACCEPTED = "The certificate was not accepted"

# Keys of the characters the tests type that are not named by themselves.
_KEY_NAMES = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}


def _run(cmd, env=None):
    done = subprocess.run([str(c) for c in cmd], env=env, capture_output=True, text=True)
    if done.returncode:
        raise RuntimeError(f"{cmd[0]} failed: {done.stderr}")


def type_text(win, text):
    for ch in text:
        win.key(_KEY_NAMES.get(ch, ch))


class ClientCertificateTest(E2ETestCase):

    error_page = test_error_page.ErrorPageTest.error_page

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.pki = cls.bed.workdir / "pki"
        d.mkdir()
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        _run(["openssl", "req", "-x509", *ec, "-keyout", d / "ca.key", "-out", d / "ca.crt",
              "-subj", f"/CN={CLIENT_CA}", "-days", "7",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        ext = d / "user.ext"
        ext.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=clientAuth\n")
        _run(["openssl", "req", *ec, "-keyout", d / "user.key", "-out", d / "user.csr",
              "-subj", f"/CN={USER}"])
        _run(["openssl", "x509", "-req", "-in", d / "user.csr", "-CA", d / "ca.crt",
              "-CAkey", d / "ca.key", "-CAcreateserial", "-out", d / "user.crt", "-days", "7",
              "-extfile", ext])
        _run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", d / "user.key",
              "-out", d / "user.p8"])
        _run(["openssl", "pkcs12", "-export", "-inkey", d / "user.key", "-in", d / "user.crt",
              "-out", d / "user.p12", "-passout", f"pass:{FILE_PASSWORD}"])
        # A certificate that no CA of the server's signed.
        _run(["openssl", "req", "-x509", *ec, "-keyout", d / "stranger.key",
              "-out", d / "stranger.crt", "-subj", "/CN=Stranger", "-days", "7"])
        _run(["openssl", "pkcs12", "-export", "-inkey", d / "stranger.key",
              "-in", d / "stranger.crt", "-out", d / "stranger.p12",
              "-passout", f"pass:{FILE_PASSWORD}"])

    def setUp(self):
        super().setUp()
        self.server.use_certificate(self.bed.ns.cert, self.bed.ns.key,
                                    client_ca=self.pki / "ca.crt")
        self.use_accessibility()

    def token_env(self, with_certificate):
        """A SoftHSM2 token of this test's own, made known to the program's p11-kit through the
        user's module configuration; with the user's certificate and key on it when asked."""
        tokens = self.testdir / "tokens"
        tokens.mkdir()
        conf = self.testdir / "softhsm2.conf"
        conf.write_text(f"directories.tokendir = {tokens}\nobjectstore.backend = file\n"
                        "log.level = ERROR\n")
        modules = self.home.config / "pkcs11" / "modules"
        modules.mkdir(parents=True)
        files = subprocess.run(["dpkg", "-L", "libsofthsm2"], capture_output=True, text=True)
        library = next(line for line in files.stdout.splitlines()
                       if line.endswith("/softhsm/libsofthsm2.so"))
        (modules / "softhsm2.module").write_text(f"module: {library}\n")
        env = {"SOFTHSM2_CONF": str(conf)}
        tool_env = {**self.bed.base_env(), **self.home.env(), **env}
        if with_certificate:
            _run(["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--pin", PIN,
                  "--so-pin", "87654321"], tool_env)
            _run(["softhsm2-util", "--import", self.pki / "user.p8", "--token", TOKEN,
                  "--label", USER, "--id", "01", "--pin", PIN], tool_env)
            _run(["p11tool", "--login", f"--set-pin={PIN}", "--write",
                  "--load-certificate", self.pki / "user.crt", "--label", USER, "--id", "01",
                  f"pkcs11:token={TOKEN.replace(' ', '%20')}"], tool_env)
        return env

    def start(self, env):
        program = self.start_tarvisk(env={**ACCESSIBLE_ENV, **env})
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        return program, win

    def dialog(self, program, title):
        (win,) = program.wait_windows(1, title=title)
        return win

    def listed(self, program):
        return [n["name"] for n in program.accessible_nodes("radio button")]

    def press(self, program, name):
        run_until(lambda: program.press(name), 15, f"the button {name!r}")

    def choose_file(self, program, path, password):
        """Picks the PKCS#12 file at `path` in the chooser and gives its password."""
        self.press(program, "Choose a File…")
        files = self.dialog(program, FILE_CHOOSER)
        # The location field takes the path once it shows; keys typed before then are lost.
        files.key("ctrl+l")
        run_until(lambda: program.accessible_nodes("text"), 15, "the location field")
        type_text(files, str(path))
        run_until(lambda: str(path) in [n["text"] for n in program.accessible_nodes("text")],
                  15, "the typed path")
        # Its Open button, pressed as the chooser's other buttons are: once in a first run,
        # Return left the chooser open on the typed path.
        self.press(program, "Open")
        ask = self.dialog(program, PASSWORD_DIALOG)
        type_text(ask, password)
        ask.key("Return")

    def test_token_certificate_after_its_pin_loads_the_dashboard_and_is_kept(self):
        env = self.token_env(with_certificate=True)
        since = self.server.mark()
        program, _ = self.start(env)
        self.dialog(program, CHOOSER)
        run_until(lambda: self.listed(program), 15, "the token's certificate in the chooser")
        self.assertEqual(self.listed(program), [f"{USER} — issued by {CLIENT_CA} — on {TOKEN}"])
        self.press(program, "OK")
        # The card's key needs its PIN: asked once the handshake reaches it.
        pin = self.dialog(program, PIN_DIALOG)
        type_text(pin, PIN)
        pin.key("Return")
        page = self.dashboard_page(since=since)
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)
        # Kept for the server: a new load and its new connections ask nothing again.
        since = self.server.mark()
        page.eval("setTimeout(() => location.reload(), 0)")
        self.dashboard_page(since=since)
        self.assertTrue(holds(lambda: not program.windows(CHOOSER)
                              and not program.windows(PIN_DIALOG), 2))
        self.assertNotIn(PIN, program.stderr_text())

    def test_pkcs12_file_loads_the_dashboard_after_a_wrong_password(self):
        env = self.token_env(with_certificate=False)
        since = self.server.mark()
        program, _ = self.start(env)
        self.dialog(program, CHOOSER)
        texts = [n["name"] for n in program.accessible_nodes("label")]
        self.assertIn("dashboard.test asks for a certificate to identify you.", texts)
        self.assertEqual(self.listed(program), [])
        self.choose_file(program, self.pki / "user.p12", "not-it")
        # Asked again, saying why.
        run_until(lambda: "The password did not open the file, or the file holds no "
                          "certificate with its key." in
                  [n["name"] for n in program.accessible_nodes("label")], 15,
                  "the password asked again")
        ask = self.dialog(program, PASSWORD_DIALOG)
        type_text(ask, FILE_PASSWORD)
        ask.key("Return")
        page = self.dashboard_page(since=since)
        self.assertEqual(page.eval("return location.href"), DASHBOARD_ROOT)
        self.assertNotIn(FILE_PASSWORD, program.stderr_text())

    def test_cancel_and_a_refused_certificate_show_their_error_pages(self):
        env = self.token_env(with_certificate=False)
        program, win = self.start(env)
        self.dialog(program, CHOOSER)
        self.press(program, "Cancel")
        page = self.error_page(program, NEEDS_CERTIFICATE)
        self.assertEqual(page, {
            "heading": NEEDS_CERTIFICATE,
            "paragraphs": [
                "The server asked for a certificate to identify you, and none was given, so "
                "the page was not opened. Reload to choose one.",
                DASHBOARD_ROOT],
            "buttons": ["Reload"]})
        # Cancel is not kept: Reload asks again. A certificate of nobody the server trusts is
        # refused by it.
        win.key("F5")
        self.dialog(program, CHOOSER)
        self.choose_file(program, self.pki / "stranger.p12", FILE_PASSWORD)
        page = self.error_page(program, NOT_ACCEPTED)
        self.assertEqual(page["paragraphs"][0],
                         "The server did not accept the certificate that identifies you, so the "
                         "page was not opened. Reload to choose another, or ask the "
                         "dashboard's administrator.")
        # The refused certificate is forgotten: Reload asks again.
        win.key("F5")
        self.dialog(program, CHOOSER)


if __name__ == "__main__":
    main()
