"""The differential matrix: input recipes and the option texts run on each of them.

An input recipe is the argument list of one `ffmpeg -f lavfi ...` run that makes a small
clip; `{d}` is replaced by the clip length in seconds and `{dir}` by the folder that holds the
side files (subtitles, chapters). The matrix is not a cross product of every axis: each
container, codec and shape appears in at least one recipe, in a container that carries it.

Tags pick slices: "ci" marks the recipes and option texts of the small slice that runs with
the normal test suite.
"""

# Sources. testsrc2 moves and has colour bars, so a frame off by one or a wrong colour
# conversion shows in the PSNR.
def video(size="320x240", rate="25", extra=""):
    return f"-f lavfi -i testsrc2=s={size}:r={rate}:d={{d}}{extra}"


def tone(rate=48000, freq=440):
    return f"-f lavfi -i sine=f={freq}:r={rate}:d={{d}}"


X264 = "-c:v libx264 -preset ultrafast"

# id, file extension, generation arguments (after `ffmpeg -y -v error`; a list for several
# steps), tags, what it covers
INPUTS = [
    # containers and video codecs
    ("mp4-h264-aac", "mp4", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a aac -ac 2", {"ci"},
     "MP4, H.264 8-bit, AAC stereo 48 kHz"),
    ("mkv-h264p10-flac", "mkv", f"{video()} {tone()} {X264} -pix_fmt yuv420p10le -c:a flac", {"ci"},
     "MKV, H.264 10-bit, FLAC"),
    ("mp4-hevc-ac3", "mp4",
     f"{video()} {tone()} -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 "
     "-c:a ac3 -ac 6", set(), "MP4, H.265, AC3 5.1"),
    ("webm-vp8-vorbis", "webm",
     f"{video()} {tone(44100)} -c:v libvpx -deadline realtime -cpu-used 8 -b:v 500k -c:a libvorbis",
     set(), "WebM, VP8, Vorbis 44.1 kHz"),
    ("webm-vp9-opus", "webm",
     f"{video()} {tone()} -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 500k -c:a libopus -ac 2",
     set(), "WebM, VP9, Opus"),
    ("mkv-av1-eac3", "mkv", f"{video()} {tone()} -c:v libsvtav1 -preset 12 -c:a eac3 -ac 2", set(),
     "MKV, AV1, E-AC3"),
    ("mpg-mpeg2-mp2", "mpg", f"{video('352x288')} {tone(44100)} -c:v mpeg2video -b:v 2M -c:a mp2", {"ci"},
     "MPEG-PS, MPEG-2, MP2"),
    ("avi-mpeg4-mp3", "avi", f"{video()} {tone(44100)} -c:v mpeg4 -q:v 3 -c:a libmp3lame", set(),
     "AVI, MPEG-4, MP3"),
    ("avi-mjpeg422-u8-8k", "avi",
     f"{video()} {tone(8000)} -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -c:a pcm_u8", set(),
     "AVI, MJPEG 4:2:2, PCM 8-bit mono 8 kHz"),
    ("mov-prores-s24-96k", "mov",
     f"{video()} {tone(96000)} -c:v prores_ks -profile:v 2 -c:a pcm_s24le -ac 2", set(),
     "MOV, ProRes 4:2:2 10-bit, PCM 24-bit 96 kHz"),
    ("mkv-ffv1-444-s32", "mkv", f"{video()} {tone()} -c:v ffv1 -pix_fmt yuv444p -c:a pcm_s32le -ac 2",
     set(), "MKV, FFV1 4:4:4, PCM 32-bit"),
    ("ogg-theora-vorbis", "ogg", f"{video()} {tone(44100)} -c:v libtheora -q:v 6 -c:a libvorbis", set(),
     "OGG, Theora, Vorbis"),
    ("flv-h264-mp3", "flv", f"{video()} {tone(44100)} {X264} -pix_fmt yuv420p -c:a libmp3lame", set(),
     "FLV, H.264, MP3"),
    ("wmv-wmv2-wma", "wmv", f"{video()} {tone(44100)} -c:v wmv2 -b:v 800k -c:a wmav2 -ac 2", set(),
     "ASF/WMV, WMV8, WMA2"),
    ("3gp-h264-aac", "3gp", f"{video('176x144', '15')} {tone(16000)} {X264} -pix_fmt yuv420p -c:a aac",
     set(), "3GP, H.264 QCIF 15 fps, AAC mono 16 kHz"),
    ("ts-h264i-ac3", "ts",
     f"{video('720x576')} {tone()} {X264} -pix_fmt yuv420p -flags +ildct+ilme -x264opts interlaced=1 "
     "-c:a ac3 -ac 2", set(), "MPEG-TS, H.264 interlaced, AC3"),
    ("m2ts-h264-dts", "m2ts", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a dca -strict -2 -ac 6",
     set(), "M2TS, H.264, DTS 5.1"),
    # the lossless audio whose frames are large or vary in size
    ("mkv-h264-truehd", "mkv", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a truehd -strict -2 -ac 2",
     set(), "MKV, TrueHD"),
    ("mov-h264-alac", "mov", f"{video()} {tone(44100)} {X264} -pix_fmt yuv420p -c:a alac", {"ci"},
     "MOV, ALAC"),
    ("mkv-h264-wavpack", "mkv", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a wavpack", {"ci"},
     "MKV, WavPack"),
    ("mkv-h264-tta", "mkv", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a tta", {"ci"}, "MKV, TTA"),
    ("mp4-h264-flac", "mp4", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a flac -strict -2", set(),
     "MP4, FLAC"),
    # picture shapes
    ("mkv-h264-444-odd", "mkv", f"{video('321x241')} {tone()} {X264} -pix_fmt yuv444p -c:a aac", {"ci"},
     "odd size 321x241, 4:4:4"),
    ("mkv-ffv1-odd420", "mkv", f"{video('175x99')} -c:v ffv1 -pix_fmt yuv420p", set(),
     "odd size 175x99 4:2:0, no audio"),
    ("mkv-ffv1-gray", "mkv", f"{video()} {tone()} -c:v ffv1 -pix_fmt gray -c:a flac", {"ci"}, "gray"),
    ("mp4-h264-422", "mp4", f"{video()} {tone()} {X264} -pix_fmt yuv422p -c:a aac", set(),
     "H.264 4:2:2"),
    ("mpg-mpeg2-interlaced", "mpg",
     f"{video('720x576')} {tone()} -c:v mpeg2video -b:v 4M -flags +ildct+ilme -top 1 -c:a mp2", set(),
     "MPEG-2 interlaced PAL"),
    # The rotation is written when the stream is copied, so it takes a second step.
    ("mp4-h264-rotate90", "mp4",
     [f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a aac -f mp4",
      "-i {prev} -c copy -metadata:s:v:0 rotate=90 -f mp4"], set(), "rotation metadata (90)"),
    ("mkv-h264-vfr", "mkv",
     f"{video(rate='30')} {tone()} -vf \"select='not(mod(n\\,3))+eq(n\\,10)'\" -fps_mode vfr "
     f"{X264} -pix_fmt yuv420p -c:a aac", set(), "variable frame rate"),
    ("mp4-h264-sar", "mp4", f"{video()} {tone()} -vf setsar=16/11 {X264} -pix_fmt yuv420p -c:a aac",
     set(), "pixel aspect ratio 16:11"),
    ("mpg-mpeg2-sar", "mpg",
     f"{video('720x480', '30000/1001')} {tone()} -vf setsar=8/9 -c:v mpeg2video -b:v 4M -c:a mp2",
     set(), "NTSC 29.97 fps, SAR 8:9"),
    ("mkv-h264-1fps", "mkv", f"{video(rate='1')} {tone()} {X264} -pix_fmt yuv420p -c:a aac", set(),
     "1 fps"),
    ("mp4-h264-120fps", "mp4", f"{video(rate='120')} {tone()} {X264} -pix_fmt yuv420p -c:a aac", set(),
     "120 fps"),
    # audio shapes
    ("mkv-h264-flac192k", "mkv", f"{video()} {tone(192000)} {X264} -pix_fmt yuv420p -c:a flac -ac 2",
     set(), "FLAC 192 kHz"),
    ("mkv-h264-aac71", "mkv",
     f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a aac -af aformat=channel_layouts=7.1", set(),
     "AAC 7.1"),
    ("mkv-h264-flac71", "mkv",
     f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a flac -af aformat=channel_layouts=7.1", set(),
     "FLAC 7.1"),
    ("mkv-h264-2tracks", "mkv",
     f"{video()} {tone()} {tone(44100, 660)} -map 0 -map 1 -map 2 {X264} -pix_fmt yuv420p "
     "-c:a:0 aac -ac:a:0 2 -c:a:1 ac3 -ac:a:1 6 -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra",
     set(), "two audio tracks (AAC stereo, AC3 5.1)"),
    ("mkv-h264-audiogap", "mkv",
     f"{video()} {tone()} {X264} -pix_fmt yuv420p -af \"aselect='not(between(t,0.5,0.8))'\" -c:a flac",
     set(), "a gap in the audio"),
    ("mkv-h264-latestart", "mkv",
     f"{video()} {tone()} {X264} -pix_fmt yuv420p -af asetpts=PTS+0.4/TB -c:a aac", set(),
     "audio starting 0.4 s late"),
    ("ts-h264-latestart", "ts",
     f"{video()} {tone()} {X264} -pix_fmt yuv420p -af asetpts=PTS+0.4/TB -c:a mp2", set(),
     "MPEG-TS, audio starting late"),
    ("mov-h264-s16be", "mov", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a pcm_s16be -ac 2", set(),
     "big-endian PCM 16-bit"),
    ("avi-mpeg4-s16", "avi", f"{video()} {tone(22050)} -c:v mpeg4 -c:a pcm_s16le", set(),
     "PCM 16-bit 22.05 kHz"),
    ("mkv-h264-f32", "mkv", f"{video()} {tone()} {X264} -pix_fmt yuv420p -c:a pcm_f32le -ac 2", set(),
     "PCM float"),
    ("ogg-opus-audio", "ogg", f"{tone()} -c:a libopus", {"ci"}, "audio only, Opus in OGG"),
    ("mkv-flac-audio51", "mkv", f"{tone(44100)} -c:a flac -ac 6", {"ci"}, "audio only, FLAC 5.1"),
    # subtitles and chapters
    ("mkv-h264-srt-chapters", "mkv",
     f"{video()} {tone()} -i {{dir}}/subtitles.srt -i {{dir}}/chapters.txt -map 0 -map 1 -map 2 "
     f"-map_chapters 3 {X264} -pix_fmt yuv420p -c:a aac -c:s srt", {"ci"}, "SubRip subtitles, chapters"),
    ("mp4-h264-movtext-chapters", "mp4",
     f"{video()} {tone()} -i {{dir}}/subtitles.srt -i {{dir}}/chapters.txt -map 0 -map 1 -map 2 "
     f"-map_chapters 3 {X264} -pix_fmt yuv420p -c:a aac -c:s mov_text", set(),
     "3GPP timed text, chapters in MP4"),
    ("mkv-h264-ass", "mkv",
     f"{video()} {tone()} -i {{dir}}/subtitles.srt -map 0 -map 1 -map 2 {X264} -pix_fmt yuv420p "
     "-c:a aac -c:s ass", set(), "ASS subtitles"),
]

# id, output extension, option text, tags
OPTIONS = [
    ("x264-aac-mp4", "mp4", "-c:v libx264 -preset ultrafast -c:a aac", {"ci"}),
    ("mpeg4-mp3-avi", "avi", "-c:v mpeg4 -c:a libmp3lame", {"ci"}),
    ("copy-mkv", "mkv", "-c copy", {"ci"}),
    ("mp3-audio", "mp3", "-vn -c:a libmp3lame", {"ci"}),
    ("scale-mkv", "mkv", "-vf scale=160:120 -c:v mpeg4 -q:v 4 -c:a libvorbis", {"ci"}),
    ("scale-fps-mkv", "mkv", "-vf scale=160:120 -r 15 -c:v mpeg4 -q:v 4 -c:a libvorbis", {"ci"}),
    ("volume-mp3", "mp3", "-vn -af volume=0.5 -c:a libmp3lame", set()),
]

SUBTITLES = """1
00:00:00,200 --> 00:00:00,900
First line

2
00:00:01,000 --> 00:00:01,800
Second line
"""

CHAPTERS = """;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Ending
"""
