# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Commands run as test cases: each must end with an exit status and show
texts on its standard output or error; every case is printed as ok or FAIL,
with what went wrong and what the command said."""


class CommandCases:
    def __init__(self):
        self.failures = 0

    def check(self, what, command, done, status, out_texts=(), err_texts=(), problems=()):
        """`done` is the subprocess.CompletedProcess of `command` (text mode);
        `problems` are those the caller found itself."""
        problems = list(problems)
        if done.returncode != status:
            problems.insert(0, "exit status %d, not %d" % (done.returncode, status))
        problems += ["stdout does not say %r" % t for t in out_texts if t not in done.stdout]
        problems += ["stderr does not say %r" % t for t in err_texts if t not in done.stderr]
        print(("ok    " if not problems else "FAIL  ") + what)
        for problem in problems:
            print("      " + problem)
        if problems:
            print("      $ " + " ".join(command))
            for name, text in (("stdout", done.stdout), ("stderr", done.stderr)):
                print("      %s: %s" % (name, text[-2000:].replace("\n", "\n              ")))
            self.failures += 1

    def exit_status(self):
        print("%d cases failed" % self.failures if self.failures else "every case holds")
        return 1 if self.failures else 0
