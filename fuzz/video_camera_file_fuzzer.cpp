// The back camera's Y4M file: any bytes as the file, a few frames captured at the camera's
// delivered size (480 × 360) and at the file's own size when the header names a small one.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    ms_init();
    return true;
  }();
  (void)ready;
  static const std::string path = "/tmp/video_camera_file_fuzzer." + std::to_string(getpid()) + ".y4m";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  ms_camera_set_back_file(path.c_str());
  MSFilter* cam = ms_web_cam_create_reader(ms_web_cam_manager_get_cam(ms_web_cam_manager_get(), "AV Capture: Back Camera"));
  int rot = 90;
  ms_filter_call_method(cam, 0x40060004, &rot);
  ms_camera_open_file(cam);
  MSQueue out;
  ms_queue_init(&out);
  cam->outputs[0] = &out;
  for (int i = 0; i < 4; ++i) {
    ms_camera_capture_frame(cam);
    ms_filter_process(cam);
    ms_queue_flush(&out);
  }
  cam->outputs[0] = nullptr;
  ms_filter_destroy(cam);
  ms_camera_set_back_file(nullptr);
  return 0;
}
