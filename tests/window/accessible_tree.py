#!/usr/bin/python3
"""Prints the accessibility tree of the dialog titled ARGV[1] as a screen
reader reads it over AT-SPI, one line per object:
    depth*2 spaces, role|name|focusable|relation=role:name ... description=text
(a line break in a name or a description shown as \\n).
Containers without a name are looked through; a drop-down list's entries are
not listed. Waits up to 20 s for the dialog to appear on the bus."""
import sys
import time

import pyatspi


def flat(text):
    return text.replace("\n", "\\n")


def line(a, depth):
    focusable = "focusable" if a.getState().contains(pyatspi.STATE_FOCUSABLE) else ""
    relations = []
    for r in a.getRelationSet():
        for i in range(r.getNTargets()):
            t = r.getTarget(i)
            relations.append("%s=%s:%s" % (r.getRelationType().value_nick, t.getRoleName(), flat(t.name)))
    if a.description:
        relations.append("description=" + flat(a.description))
    return "  " * depth + "|".join([a.getRoleName(), flat(a.name), focusable] + sorted(relations))


def walk(a, depth, out):
    children = [c for c in a if c is not None]
    if children and not a.name and a.getRole() in (pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL):
        for c in children:
            walk(c, depth, out)
        return
    out.append(line(a, depth))
    if a.getRole() != pyatspi.ROLE_COMBO_BOX:
        for c in children:
            walk(c, depth + 1, out)


def find(title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for frame in app:
            if frame is not None and frame.name == title:
                return frame
    return None


def main():
    end = time.time() + 20
    frame = find(sys.argv[1])
    while frame is None and time.time() < end:
        time.sleep(0.2)
        frame = find(sys.argv[1])
    if frame is None:
        sys.exit("no dialog \"%s\" on the accessibility bus" % sys.argv[1])
    out = [line(frame, 0)]
    for c in frame:
        if c is not None:
            walk(c, 1, out)
    print("\n".join(out))


main()
