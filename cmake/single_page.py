#!/usr/bin/env python3
"""Writes har-viewer.html: the viewer's page (tools/har/view/page) as one
file, its style sheet and ES modules inline (the modules joined into one
script in the order of their imports, each in a scope of its own), Chart.js,
and the worker's script (the WebAssembly module's with the worker's own
after it) as the text of a script element that the page starts a Worker
from. The modules stay as they are for har view."""
import argparse
import os
import re
import sys

IMPORT = re.compile(r"^import \{([^}]*)\} from '\./([a-z]+)\.js\?token=\{\{TOKEN\}\}';$", re.M)
EXPORT = re.compile(r"^export (?:async )?(?:function\*? |const |let |class )", re.M)
FIRST = re.compile(r"^export (?:async )?(?:function\*? |const |let |class )([A-Za-z_$][\w$]*)")
MORE = re.compile(r",\s*([A-Za-z_$][\w$]*)\s*=(?!=)")  # const A = 1, B = 2


def module(page, name, done, order, path=()):
    if name in done:
        return
    if name in path:
        sys.exit("single_page.py: the page's modules import each other in a circle: " + " > ".join(path + (name,)))
    text = open(f"{page}/{name}.js", encoding="utf-8").read()
    for m in IMPORT.finditer(text):
        module(page, m.group(2), done, order, path + (name,))
    done.add(name)
    order.append((name, text))


def scoped(name, text):
    exports = []
    for line in text.splitlines():
        m = FIRST.match(line)
        if m:
            # The names the line declares: function NAME, class NAME, const A = .., B = ..
            exports.append(m.group(1))
            if re.match(r"^export (const|let) ", line):
                exports += MORE.findall(line)
    body = IMPORT.sub(lambda m: f"const {{{m.group(1)}}} = har_{m.group(2)};", text)
    body = EXPORT.sub(lambda m: m.group(0)[len("export "):], body)
    if re.search(r"^(import|export) ", body, re.M):
        sys.exit(f"single_page.py: {name}.js has an import or export this step does not know")
    return f"const har_{name} = (() => {{\n{body}\nreturn {{ {', '.join(exports)} }};\n}})();\n"


def inline(what, text):
    # Script and style data end at the first "</script" or "</style".
    if re.search(r"</(script|style)|<!--", text, re.I):
        sys.exit(f"single_page.py: {what} holds a text that would end its element early")
    return text


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--page", required=True)
    a.add_argument("--chart", required=True)
    a.add_argument("--worker", nargs="+", required=True)
    a.add_argument("--out", required=True)
    args = a.parse_args()
    order = []
    module(args.page, "view", set(), order)
    script = "".join(scoped(n, t) for n, t in order)
    worker = "\n".join(open(p, encoding="utf-8").read() for p in args.worker)
    html = open(f"{args.page}/index.html", encoding="utf-8").read()
    css = open(f"{args.page}/view.css", encoding="utf-8").read()
    chart = open(args.chart, encoding="utf-8").read()
    link = '<link rel="stylesheet" href="view.css?token={{TOKEN}}">'
    tag = '<script type="module" src="view.js?token={{TOKEN}}"></script>'
    if link not in html or tag not in html:
        sys.exit("single_page.py: index.html no longer links view.css and view.js as this step expects")
    html = html.replace("<title>har view</title>", "<title>HAR viewer</title>")
    html = html.replace(link, "<style>\n" + inline("view.css", css) + "</style>")
    html = html.replace(tag, "<script>\n" + inline("Chart.js", chart) + "\n</script>\n"
                        '<script id="har-worker" type="text/plain">\n' + inline("the worker", worker) + "\n</script>\n"
                        '<script id="har-files" type="application/json">{}</script>\n'
                        '<script type="module">\n' + inline("the page's script", script) + "</script>")
    if "{{TOKEN}}" in html:
        sys.exit("single_page.py: a {{TOKEN}} is left in the page")
    with open(args.out + ".tmp", "w", encoding="utf-8") as f:
        f.write(html)
    os.replace(args.out + ".tmp", args.out)


if __name__ == "__main__":
    main()
