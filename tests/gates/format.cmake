# clang-format over the project's own C++ (check only).
