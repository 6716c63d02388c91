"""Writes a C program that prints the layout of every struct the C header defines, for the check of
the Python module's hand-made mirrors (struct_mirror_check.py):

    python3 struct_layout_source.py HEADER OUTPUT.c

The field names come from the header itself, so a field added there is listed without anyone
editing this script or the check. The program prints, one line each:

    struct NAME SIZEOF
    field NAME FIELD OFFSETOF SIZEOF
    unparsed NAME DECLARATION      (a member this script cannot read: the check fails on it)
"""

import re
import sys

STRUCT = re.compile(r"\bstruct\s+(\w+)\s*\{([^{}]*)\}")
# One declarator per member: a type of words and stars, a name, at most one array bound.
MEMBER = re.compile(r"(?P<type>[A-Za-z_][\w\s\*]*?[\s\*])(?P<name>[A-Za-z_]\w*)\s*(\[\s*\w+\s*\])?")


def structs(header_text):
    """[(name, [(member name or None, declaration)])] in the order of the header."""
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    found = []
    for match in STRUCT.finditer(text):
        members = []
        for declaration in match.group(2).split(";"):
            declaration = " ".join(declaration.split())
            if not declaration:
                continue
            member = MEMBER.fullmatch(declaration)
            members.append((member.group("name") if member else None, declaration))
        found.append((match.group(1), members))
    return found


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def program(header_name, layouts):
    lines = ["#include <stddef.h>", "#include <stdio.h>", "", f'#include "{header_name}"', "",
             "int main(void) {"]
    for name, members in layouts:
        lines.append(f'  printf("struct %s %zu\\n", {c_string(name)}, sizeof(struct {name}));')
        for member, declaration in members:
            if member is None:
                lines.append(f'  printf("unparsed %s %s\\n", {c_string(name)}, {c_string(declaration)});')
            else:
                lines.append(f'  printf("field %s %s %zu %zu\\n", {c_string(name)}, {c_string(member)}, '
                             f"offsetof(struct {name}, {member}), sizeof(((struct {name} *)0)->{member}));")
    lines += ["  return 0;", "}", ""]
    return "\n".join(lines)


def main():
    header, output = sys.argv[1:]
    with open(header) as file:
        layouts = structs(file.read())
    if not layouts:
        sys.exit(f"{header}: no struct definitions found")
    header_name = re.split(r"[\\/]", header)[-1]
    with open(output, "w") as file:
        file.write(program(header_name, layouts))


if __name__ == "__main__":
    main()
