#!/usr/bin/env python3
"""Runs a README example as it stands: the first ```LANGUAGE block under the
heading SECTION is written to SOURCE, the commands after `--` (separated by
`&&` arguments) are run in order, and the last one's standard output must
equal the ```text block that follows the example."""
import argparse
import re
import subprocess
import sys
from pathlib import Path


def blocks_under(readme, section):
    """(language, text) of each fenced block between the heading and the next heading of its level."""
    lines = readme.splitlines()
    start = next((i for i, line in enumerate(lines) if re.fullmatch(r"#+ " + re.escape(section), line)), None)
    if start is None:
        sys.exit(f"readme_example: no heading '{section}'")
    level = lines[start].index(" ")
    blocks, fence, body = [], None, []
    for line in lines[start + 1:]:
        if fence is None and re.match("#{1,%d} " % level, line):
            break
        if fence is None and line.startswith("```"):
            fence, body = line[3:].strip(), []
        elif fence is not None and line.startswith("```"):
            blocks.append((fence, "\n".join(body) + "\n"))
            fence = None
        elif fence is not None:
            body.append(line)
    return blocks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True, type=Path)
    parser.add_argument("--section", required=True)
    parser.add_argument("--language", required=True)
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("commands", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    blocks = blocks_under(args.readme.read_text(), args.section)
    languages = [language for language, _ in blocks]
    if args.language not in languages or "text" not in languages[languages.index(args.language):]:
        sys.exit(f"readme_example: '{args.section}' needs a ```{args.language} block followed by a ```text block")
    at = languages.index(args.language)
    expected = blocks[at + languages[at:].index("text")][1]
    args.source.parent.mkdir(parents=True, exist_ok=True)
    args.source.write_text(blocks[at][1])

    words = args.commands[1:] if args.commands[:1] == ["--"] else args.commands
    commands, current = [], []
    for word in words + ["&&"]:
        if word == "&&":
            commands.append(current)
            current = []
        else:
            current.append(word)
    for command in commands[:-1]:
        subprocess.run(command, check=True)
    printed = subprocess.run(commands[-1], check=True, stdout=subprocess.PIPE, text=True).stdout
    if printed != expected:
        sys.exit(f"readme_example: the example printed\n{printed}instead of what the README shows:\n{expected}")
    print(printed, end="")


if __name__ == "__main__":
    main()
