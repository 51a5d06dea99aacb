# Sphinx configuration of the user guide and the reference.
# Built by scripts/docs.sh into build/docs (warnings are errors there).
project = "korvast-har"
author = "The korvast-har developers"
copyright = "2026, the korvast-har developers"

extensions = []

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path = []
nitpicky = True
