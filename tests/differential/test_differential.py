#!/usr/bin/env python3
"""The differential harness's own checks: each comparison flags the fault it is there for, lets
through what is within its bound, and the known-differences list matches as it says."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import differential as d  # noqa: E402


def output(streams):
    """A probed output: (kind, codec, shape, facts) per stream."""
    result = {"streams": [], "facts": {}}
    for i, (kind, codec, shape, facts) in enumerate(streams):
        s = {"index": i, "codec_type": kind, "codec_name": codec}
        s.update(shape)
        result["streams"].append(s)
        f = {"frames": 0, "samples": 0, "first": 0.0, "end": None, "max_samples": 0, "durations": []}
        f.update(facts)
        result["facts"][i] = f
    return result


def video(frames=50, end=2.0, size=(320, 240), rate="25/1"):
    return ("video", "h264", {"width": size[0], "height": size[1], "r_frame_rate": rate},
            {"frames": frames, "end": end})


def audio(samples=96000, frame=1024, rate=48000, channels=2):
    return ("audio", "aac", {"sample_rate": str(rate), "channels": channels},
            {"samples": samples, "max_samples": frame, "end": samples / rate})


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.measured = 50.0
        self.saved = d.psnr
        d.psnr = lambda a, b: (self.measured, None)

    def tearDown(self):
        d.psnr = self.saved

    def checks(self, ours, theirs):
        return [c for c, _ in d.compare(output(ours), output(theirs), "ours", "theirs")]

    def test_outputs_within_every_bound_agree(self):
        self.assertEqual(self.checks([video(50, 2.0), audio(96000)], [video(51, 2.03), audio(96000 + 1024)]), [])

    def test_each_check_flags_its_fault(self):
        cases = [
            ("streams", [video(), audio()], [video()]),
            ("streams", [video(), audio()], [audio(), video()]),
            ("shape", [video(size=(320, 240))], [video(size=(240, 320))]),
            ("shape", [audio(channels=6)], [audio(channels=2)]),
            ("frames", [video(frames=50)], [video(frames=52)]),
            ("duration", [video(end=2.0)], [video(end=2.1)]),
            ("samples", [audio(96000, 1152)], [audio(96000 + 1153, 1152)]),
        ]
        for check, ours, theirs in cases:
            with self.subTest(check=check, ours=ours, theirs=theirs):
                self.assertIn(check, self.checks(ours, theirs))

    def test_pictures_below_the_floor_differ(self):
        self.measured = 34.9
        self.assertEqual(self.checks([video()], [video()]), ["psnr"])
        self.measured = float("inf")
        self.assertEqual(self.checks([video()], [video()]), [])


class KnownDifferencesTest(unittest.TestCase):
    def test_patterns_name_input_option_and_check(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("# comment\n\nmkv-h264-vfr  *-avi  psnr  the engine's rate rule\n"
                    "mkv-*-2tracks  *  streams  the engine's stream choice\n")
        try:
            known = d.load_known(f.name)
        finally:
            os.remove(f.name)
        self.assertEqual(len(known), 2)
        self.assertEqual(known[0]["reason"], "the engine's rate rule")
        self.assertIsNotNone(d.find_known(known, "mkv-h264-vfr", "mpeg4-mp3-avi", "psnr"))
        self.assertIsNone(d.find_known(known, "mkv-h264-vfr", "mpeg4-mp3-avi", "frames"))
        self.assertIsNone(d.find_known(known, "mkv-h264-vfr", "x264-aac-mp4", "psnr"))
        self.assertIsNotNone(d.find_known(known, "mkv-h264-2tracks", "copy-mkv", "streams"))


@unittest.skipUnless(shutil.which("ffmpeg"), "needs the ffmpeg program")
class PsnrTest(unittest.TestCase):
    """The measurement itself, on small clips of the matrix's picture size and rate (a tiny or
    slow clip would hide a shift): the same pictures, the same pictures one frame later (frame
    counts may differ by one, so these are paired one apart), and three frames later."""

    def test_pictures_one_frame_apart_pair_and_three_apart_differ(self):
        folder = tempfile.mkdtemp()
        try:
            clips = {}
            for start in (0, 1, 3):
                clips[start] = os.path.join(folder, f"from{start}.mkv")
                subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc2=s=320x240:r=25:d=0.6", "-vf", f"trim=start_frame={start},setpts=N/25/TB",
                                "-frames:v", "10", "-c:v", "ffv1", clips[start]], check=True)
            for other, expected in ((0, "same"), (1, "same"), (3, "far")):
                for a, b in ((clips[0], clips[other]), (clips[other], clips[0])):
                    with self.subTest(shift=other, first=os.path.basename(a)):
                        value, err = d.psnr(a, b)
                        self.assertIsNone(err)
                        if expected == "same":
                            self.assertEqual(value, float("inf"))
                        else:
                            self.assertLess(value, d.PSNR_FLOOR)
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
