# Python lint for the harness and benches, ShellCheck for the scripts.
