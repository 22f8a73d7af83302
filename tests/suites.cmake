# The document, browser, app and fuzz suites as CTest entries.
