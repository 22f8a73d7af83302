# ShellCheck for the project's shell scripts.
