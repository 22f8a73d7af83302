# Python lint for the app harness, its tests and the benches.
