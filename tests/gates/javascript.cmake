# ESLint over the JavaScript, and the document's import-cycle check.
