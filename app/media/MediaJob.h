#pragma once

#include <QJsonObject>

namespace tarq {

// How long the media worker waits for ffmpeg, in milliseconds. The defaults are the limits
// that the importer and the agents plan with; tests shorten them.
struct MediaTimings
{
    int probeMs = 10000; // import: ffmpeg reading a video's duration
    int frameMs = 15000; // import: one preview frame of a video
    int startMs = 10000; // video and frame edits: until ffmpeg runs
    int editMs = 110000; // video and frame edits: the whole cut or frame
    int killGraceMs = 1000; // after a kill, until the killed ffmpeg is gone
};

// Runs one job of the media worker: "find_files", "import", or one of the edits ("image",
// "video", "frame", "obj_transform"), which read one file of the project under "root" and
// write one new file there, never overwriting anything. Returns {success: true, ...} with the
// operation's result, or {success: false, error} with the text of the first check that
// failed. Never throws. Runs on the calling thread without an event loop; every wait on a
// child process blocks, bounded by the timings.
QJsonObject mediaJob(const QJsonObject &job, const MediaTimings &timings = {});

} // namespace tarq
