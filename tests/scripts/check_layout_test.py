#!/usr/bin/env python3
"""The layout check against small trees with one planted include each, and against a copy of the
real tree with an include that runs back up."""
import importlib.util
import pathlib
import shutil
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
spec = importlib.util.spec_from_file_location("check_layout", ROOT / "scripts" / "check-layout.py")
check_layout = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layout)


def tree(files):
    folder = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = folder / "ampsim" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return folder


def include(room, name="X"):
    return f'#include "ampsim/{room}/{name}.h"\n'


class CheckLayoutTest(unittest.TestCase):
    def test_the_tree_passes(self):
        self.assertEqual(check_layout.check(ROOT), [])

    def test_each_wrong_include_is_named(self):
        cases = [
            ("module/A.h", include("amp")),
            ("amp/A.cpp", include("rig")),
            ("cab/A.cpp", include("views")),
            ("pedals/A.h", include("art")),
            ("schematic/A.h", include("rig", "routing/Planner")),
            ("art/A.cpp", include("views")),
            ("art/A.cpp", include("rig")),
            ("rig/A.cpp", include("views")),
            ("rig/routing/A.cpp", include("views")),
        ]
        for name, text in cases:
            with self.subTest(file=name, include=text.strip()):
                folder = tree({name: text})
                problems = check_layout.check(folder)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(f"ampsim/{name}:1:"), problems)
                shutil.rmtree(folder)

    def test_rooms_that_reach_each_other_through_a_third_fail(self):
        folder = tree({"amp/A.h": include("cab"), "cab/A.h": include("effects"), "effects/A.h": include("amp")})
        problems = check_layout.check(folder)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("amp -> cab -> effects -> amp", problems[0])
        shutil.rmtree(folder)

    def test_the_processor_may_create_its_editor_and_rooms_may_reach_down(self):
        folder = tree({
            "rig/AmpSimProcessor.cpp": include("views", "AmpSimEditor") + include("amp"),
            "views/V.cpp": include("rig") + include("art"),
            "art/A.cpp": include("amp") + include("module"),
            "amp/A.cpp": include("module") + include("schematic"),
        })
        self.assertEqual(check_layout.check(folder), [])
        shutil.rmtree(folder)

    def test_a_planted_include_in_the_real_tree_fails(self):
        folder = pathlib.Path(tempfile.mkdtemp())
        shutil.copytree(ROOT / "ampsim", folder / "ampsim")
        module = folder / "ampsim" / "module" / "Module.h"
        module.write_text(module.read_text() + '#include "ampsim/rig/RigChain.h"\n')
        problems = check_layout.check(folder)
        self.assertTrue(any("module/Module.h" in p and "ampsim/rig/RigChain.h" in p for p in problems), problems)
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(unittest.main())
