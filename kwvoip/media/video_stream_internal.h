// Shared between the video stream's files.
#pragma once

#include "kwvoip/media/video_stream.h"

// Creates the pixel converter for the camera source: MSMJpegDec for an MJPEG camera, else
// MSPixConv set to the source's format and |delivered| size.
void video_stream_make_pixconv(VideoStream* st, MSVideoSize delivered);
void video_stream_unlink_graph(VideoStream* st);
void video_stream_free(VideoStream* st);
