import sys
sys.path.insert(0, "/work/wt-issue10/tests/e2e")
from harness import *

class T(E2ETestCase):
    def test_f5(self):
        program = self.start_tarvisk()
        (win,) = program.wait_windows(1, title=DASHBOARD_TITLE)
        page = self.dashboard_page()
        page.eval("await __tv.until(() => document.readyState === 'complete')")
        self.server.close()
        since = self.server.mark()
        win.key("F5")
        holds(lambda: True, 5)
        print("requests", self.server.requests_since(since))
        print([l for l in program.stderr_text().splitlines() if "DBG" in l])

if __name__ == "__main__":
    main()
