// The display's YUV renderer in software: picture slots under a lock, three texture sets of
// Y/U/V planes per kind with update marks, the aspect fit, the zoom window, the rotation and
// the BT.601 conversion of the GL shader, drawn into an RGBA surface.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "kwvoip/media/ms_display.h"
#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/rtp_log.h"

struct opengles_display {
  std::mutex lock;  // the picture slots, update marks, sequence numbers and the zoom
  msgb* pictures[2] = {nullptr, nullptr};
  uint32_t picture_seq[2] = {0, 0};  // raised by every picture set
  bool update[3][2] = {};
  bool ready = false;
  // Textures: per set, kind and plane, a tight plane of the allocated (power-of-two) size.
  std::vector<uint8_t> textures[3][2][3];
  uint32_t texture_seq[3][2] = {};  // the picture sequence number each texture set holds
  int allocated_w[2] = {0, 0}, allocated_h[2] = {0, 0};
  int texture_set = 0;
  int surface_w = 0, surface_h = 0;
  float u_extent[2] = {0, 0}, v_extent[2] = {0, 0};
  int picture_w[2] = {0, 0}, picture_h[2] = {0, 0};
  float zoom = 1.0f, zoom_cx = 0.0f, zoom_cy = 0.0f;
  float proj[16] = {};
  int uploads = 0;
  uint32_t drawn_seq = 0;  // the kind 0 picture the last draw showed
  int drawn_set = -1;
  // The drawn surface, RGBA, top row first (the GL buffer's rows bottom-up, turned).
  std::mutex surface_lock;
  std::vector<uint8_t> surface;
  std::atomic<bool> changed{true};  // a picture, zoom or size arrived since the last draw
  std::atomic<bool> pixels_wanted{true};
  bool surface_stale = false;  // under surface_lock: the last draw left the pixels out
  std::vector<uint8_t> row_y, row_u, row_v;  // the drawing thread's gathered texel rows
};

namespace {

void allocate_gl_textures(opengles_display* r, int tw, int th, int kind) {
  for (auto& set : r->textures) {
    set[kind][0].assign(static_cast<size_t>(tw) * th, 0);
    set[kind][1].assign(static_cast<size_t>(tw >> 1) * (th >> 1), 0);
    set[kind][2].assign(static_cast<size_t>(tw >> 1) * (th >> 1), 0);
  }
  r->allocated_w[kind] = tw;
  r->allocated_h[kind] = th;
}

// Under the lock: the current set's textures of |kind| from the slot's picture.
void update_textures_with_yuv(opengles_display* r, int kind) {
  YuvPicture pic{};
  if (r->pictures[kind] == nullptr || ms_yuv_buf_init_from_mblk(&pic, r->pictures[kind]) != 0) return;
  if (pic.w <= 0 || pic.h <= 0) return;
  const int tw = ms_renderer_pot(pic.w), th = ms_renderer_pot(pic.h);
  if (tw == 0 || th == 0) return;
  if (tw != r->allocated_w[kind] || th != r->allocated_h[kind]) allocate_gl_textures(r, tw, th, kind);
  r->u_extent[kind] = ms_renderer_extent(pic.w, r->allocated_w[kind]);
  r->v_extent[kind] = ms_renderer_extent(pic.h, r->allocated_h[kind]);
  auto& tex = r->textures[r->texture_set][kind];
  for (int y = 0; y < pic.h; ++y) memcpy(&tex[0][static_cast<size_t>(y) * tw], pic.planes[0] + y * pic.strides[0], pic.w);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < pic.h / 2; ++y)
      memcpy(&tex[p][static_cast<size_t>(y) * (tw >> 1)], pic.planes[p] + y * pic.strides[p], pic.w / 2);
  r->picture_w[kind] = pic.w;
  r->picture_h[kind] = pic.h;
  r->texture_seq[r->texture_set][kind] = r->picture_seq[kind];
  r->uploads++;
}


}  // namespace

opengles_display* ogl_display_create() { return new (std::nothrow) opengles_display(); }

void ogl_display_free(opengles_display* r) {
  if (r == nullptr) return;
  for (msgb*& m : r->pictures)
    if (m != nullptr) msgb_free_chain(m);
  delete r;
}

void ogl_display_set_size(opengles_display* r, int width, int height) {
  if (r == nullptr || width < 0 || height < 0 || width > 8192 || height > 8192) return;
  std::lock_guard<std::mutex> g(r->surface_lock);
  r->surface_w = width;
  r->surface_h = height;
  r->surface.assign(static_cast<size_t>(width) * height * 4, 0);
  r->changed = true;
}

void ogl_display_init(opengles_display* r, int width, int height) {
  if (r == nullptr) return;
  ogl_display_set_size(r, width, height);
  if (r->ready) return;
  for (int k = 0; k < 2; ++k) r->allocated_w[k] = r->allocated_h[k] = 0;
  r->ready = true;
}

void ogl_display_set_picture(opengles_display* r, msgb* picture, int kind) {
  if (r == nullptr || picture == nullptr || kind < 0 || kind > 1) return;
  std::lock_guard<std::mutex> g(r->lock);
  if (r->pictures[kind] != nullptr) msgb_free_chain(r->pictures[kind]);
  r->pictures[kind] = msgb_dup_chain(picture);
  r->picture_seq[kind]++;
  for (auto& set : r->update) set[kind] = true;
  r->changed = true;
}

void ogl_display_set_zoom(opengles_display* r, float factor, float cx, float cy) {
  if (r == nullptr) return;
  std::lock_guard<std::mutex> g(r->lock);
  r->zoom = factor;
  r->zoom_cx = cx - 0.5f;
  r->zoom_cy = cy - 0.5f;
  r->changed = true;
}

void ogl_display_render_type(opengles_display* r, int kind, bool clear, int orientation, float vx, float vy, float vw,
                             float vh) {
  if (r == nullptr || kind < 0 || kind > 1 || !r->ready) return;
  float zoom, cx, cy;
  {
    std::lock_guard<std::mutex> g(r->lock);
    if (r->pictures[kind] == nullptr) return;
    if (r->update[r->texture_set][kind]) {
      update_textures_with_yuv(r, kind);
      r->update[r->texture_set][kind] = false;
    }
    zoom = r->zoom;
    cx = r->zoom_cx;
    cy = r->zoom_cy;
  }
  const int set = r->texture_set;
  const int tw = r->allocated_w[kind], th = r->allocated_h[kind];
  const int pw = r->picture_w[kind], ph = r->picture_h[kind];
  if (tw == 0 || th == 0 || pw == 0 || ph == 0 || r->textures[set][kind][0].empty()) return;
  std::lock_guard<std::mutex> sg(r->surface_lock);
  const int W = r->surface_w, H = r->surface_h;
  if (W <= 0 || H <= 0) return;
  const bool pixels = r->pixels_wanted.load();
  uint8_t* out = r->surface.data();
  auto fill_black = [&] {
    const uint32_t black = 0xFF000000u;  // RGBA 0, 0, 0, 255 as a little-endian word
    for (size_t i = 0; i < r->surface.size(); i += 4) memcpy(out + i, &black, 4);
  };
  const MSRendererQuad q = ms_renderer_fit(W, H, orientation, pw, ph, vx, vy, vw, vh);
  if (q.w <= 0 || q.h <= 0) {
    if (clear && pixels) fill_black();
    return;
  }
  float l, rt, b, t;
  if (kind == 0) {
    const float d = (1.0f / zoom) / 2.0f;
    ms_renderer_clamp_zoom(zoom, q, &cx, &cy);
    l = cx - d, rt = cx + d, b = cy - d, t = cy + d;
  } else {
    l = -0.5f, rt = 0.5f, b = -0.5f, t = 0.5f;
  }
  if (kind == 0) {
    std::lock_guard<std::mutex> g(r->lock);
    r->zoom_cx = cx;
    r->zoom_cy = cy;
    ms_renderer_ortho(l, rt, b, t, 0.0f, 0.5f, r->proj);
    r->drawn_seq = r->texture_seq[set][0];
    r->drawn_set = set;
  }
  if (!pixels) {
    // Nobody looks at the pixels: the textures and marks moved on, the surface waits.
    r->surface_stale = true;
    return;
  }
  if (kind == 0) r->surface_stale = false;
  const double angle = 6.28314 * orientation / 360.0;
  const double cs = std::cos(angle), sn = std::sin(angle);
  const float U = r->u_extent[kind], V = r->v_extent[kind];
  const auto& tex = r->textures[set][kind];
  const int cw = tw >> 1;
  const double qw = q.right - q.left, qh = q.top - q.bottom;
  // The texel of a point of the surface (world coordinates), or false outside the quad.
  auto texel = [&](double wx, double wy, int* tx, int* ty) {
    // Undo the vertex stage's counter-clockwise turn.
    const double px = wx * cs + wy * sn;
    const double py = -wx * sn + wy * cs;
    if (px < q.left || px >= q.right || py < q.bottom || py >= q.top) return false;
    const double s = (px - q.left) / qw * U;         // 0 at the left, U at the right
    const double tt = V - (py - q.bottom) / qh * V;  // V at the bottom, 0 at the top
    const int x = static_cast<int>(s * tw), y = static_cast<int>(tt * th);
    *tx = x < 0 ? 0 : (x >= pw ? pw - 1 : x);
    *ty = y < 0 ? 0 : (y >= ph ? ph - 1 : y);
    return true;
  };
  // Buffer row 0 is the top of the surface; GL's y grows upwards.
  auto world_y = [&](int row) { return b + (1.0 - (row + 0.5) / H * 2.0 + 1.0) / 2.0 * (t - b); };
  auto world_x = [&](int col) { return l + ((col + 0.5) / W * 2.0 - 1.0 + 1.0) / 2.0 * (rt - l); };
  if (orientation == 0) {
    // Unturned: the texel column depends on the surface column only, the row on the row. The
    // quad covers one run of columns [first, end); each row gathers its texels into 4:4:4 rows
    // and converts them in one pass.
    std::vector<int> cols(static_cast<size_t>(W), -1);
    int tx, ty;
    const double mid_y = (q.bottom + q.top) / 2, mid_x = (q.left + q.right) / 2;
    int first = -1, end = -1;
    for (int col = 0; col < W; ++col)
      if (texel(world_x(col), mid_y, &tx, &ty)) {
        cols[static_cast<size_t>(col)] = tx;
        if (first < 0) first = col;
        end = col + 1;
      }
    // Columns the quad skips inside its run keep what the surface had.
    bool whole = first >= 0, straight = true;
    for (int col = first; whole && col < end; ++col) {
      whole = whole && cols[static_cast<size_t>(col)] >= 0;
      straight = straight && cols[static_cast<size_t>(col)] == cols[static_cast<size_t>(first)] + (col - first);
    }
    // A picture over the whole surface paints every pixel: no clearing first.
    const bool covers = whole && first == 0 && end == W && texel(mid_x, world_y(0), &tx, &ty) &&
                        texel(mid_x, world_y(H - 1), &tx, &ty);
    if (clear && !covers) fill_black();
    if (first < 0) return;
    const int n = end - first;
    r->row_y.resize(static_cast<size_t>(n));
    r->row_u.resize(static_cast<size_t>(n));
    r->row_v.resize(static_cast<size_t>(n));
    const int* c = cols.data() + first;
    int last_ty = -1, last_row = -2, last_cy = -1;
    for (int row = 0; row < H; ++row) {
      if (!texel(mid_x, world_y(row), &tx, &ty)) continue;
      uint8_t* dst = out + static_cast<size_t>(row) * W * 4;
      if (!whole) {
        for (int col = first; col < end; ++col) {
          const int x = cols[static_cast<size_t>(col)];
          if (x < 0) continue;
          const size_t ci = static_cast<size_t>(ty >> 1) * cw + (x >> 1);
          ms_bt601_row(&tex[0][static_cast<size_t>(ty) * tw + x], &tex[1][ci], &tex[2][ci], dst + col * 4, 1);
        }
        continue;
      }
      if (ty == last_ty && last_row == row - 1) {  // the row above shows the same texels (enlarged)
        memcpy(dst + first * 4, dst - static_cast<size_t>(W) * 4 + first * 4, static_cast<size_t>(n) * 4);
        last_row = row;
        continue;
      }
      last_ty = ty;
      last_row = row;
      const uint8_t* ysrc = &tex[0][static_cast<size_t>(ty) * tw];
      const uint8_t* usrc = &tex[1][static_cast<size_t>(ty >> 1) * cw];
      const uint8_t* vsrc = &tex[2][static_cast<size_t>(ty >> 1) * cw];
      const uint8_t* yrow = ysrc + c[0];
      if (!straight) {
        for (int k = 0; k < n; ++k) r->row_y[static_cast<size_t>(k)] = ysrc[c[k]];
        yrow = r->row_y.data();
      }
      if ((ty >> 1) != last_cy) {  // two texel rows share one chroma row
        last_cy = ty >> 1;
        if (straight && (c[0] & 1) == 0) {
          const uint8_t* us = usrc + (c[0] >> 1);
          const uint8_t* vs = vsrc + (c[0] >> 1);
          uint8_t* ud = r->row_u.data();
          uint8_t* vd = r->row_v.data();
          for (int k = 0; k < n / 2; ++k) {
            ud[2 * k] = ud[2 * k + 1] = us[k];
            vd[2 * k] = vd[2 * k + 1] = vs[k];
          }
          if (n & 1) ud[n - 1] = us[n / 2], vd[n - 1] = vs[n / 2];
        } else {
          for (int k = 0; k < n; ++k) {
            r->row_u[static_cast<size_t>(k)] = usrc[c[k] >> 1];
            r->row_v[static_cast<size_t>(k)] = vsrc[c[k] >> 1];
          }
        }
      }
      ms_bt601_row(yrow, r->row_u.data(), r->row_v.data(), dst + first * 4, n);
    }
    return;
  }
  if (clear) fill_black();
  for (int row = 0; row < H; ++row) {
    const double wy = world_y(row);
    uint8_t* dst = out + static_cast<size_t>(row) * W * 4;
    for (int col = 0; col < W; ++col) {
      int tx, ty;
      if (!texel(world_x(col), wy, &tx, &ty)) continue;
      const size_t ci = static_cast<size_t>(ty >> 1) * cw + (tx >> 1);
      ms_bt601_row(&tex[0][static_cast<size_t>(ty) * tw + tx], &tex[1][ci], &tex[2][ci], dst + col * 4, 1);
    }
  }
}

bool ogl_display_changed(opengles_display* r) { return r != nullptr && r->changed.load(); }

void ogl_display_draw(opengles_display* r, int orientation) {
  if (r == nullptr) return;
  r->changed = false;
  ogl_display_render_type(r, 0, true, orientation, 0, 0, 1, 1);
  ogl_display_render_type(r, 1, false, 0, 0.4f, -0.4f, 0.2f, 0.2f);
  r->texture_set = (r->texture_set + 1) % 3;
}

MSRendererInfo ogl_display_info(opengles_display* r) {
  MSRendererInfo i{};
  std::lock_guard<std::mutex> g(r->lock);
  for (int k = 0; k < 2; ++k) {
    i.allocated_w[k] = r->allocated_w[k];
    i.allocated_h[k] = r->allocated_h[k];
    i.u_extent[k] = r->u_extent[k];
    i.v_extent[k] = r->v_extent[k];
    i.picture_w[k] = r->picture_w[k];
    i.picture_h[k] = r->picture_h[k];
    for (int s = 0; s < 3; ++s) i.update[s][k] = r->update[s][k];
  }
  i.zoom = r->zoom;
  i.zoom_cx = r->zoom_cx;
  i.zoom_cy = r->zoom_cy;
  i.texture_set = r->texture_set;
  i.uploads = r->uploads;
  i.drawn_seq = r->drawn_seq;
  i.picture_seq = r->picture_seq[0];
  memcpy(i.proj, r->proj, sizeof(i.proj));
  return i;
}

bool ogl_display_copy_surface(opengles_display* r, std::vector<uint8_t>* rgba, int* w, int* h) {
  std::lock_guard<std::mutex> g(r->surface_lock);
  if (r->surface.empty()) return false;
  *rgba = r->surface;
  *w = r->surface_w;
  *h = r->surface_h;
  return true;
}

void ogl_display_surface_size(opengles_display* r, int* w, int* h) {
  std::lock_guard<std::mutex> g(r->surface_lock);
  *w = r->surface.empty() ? 0 : r->surface_w;
  *h = r->surface.empty() ? 0 : r->surface_h;
}

void ogl_display_set_pixels_wanted(opengles_display* r, bool wanted) {
  if (r != nullptr) r->pixels_wanted = wanted;
}

void ogl_display_draw_pixels_now(opengles_display* r) {
  if (r == nullptr) return;
  const bool pending = r->changed.load();
  const bool wanted = r->pixels_wanted.exchange(true);
  ogl_display_draw(r, 0);
  r->pixels_wanted = wanted;
  if (pending) r->changed = true;  // the view's own next draw still takes what was pending
}

bool ogl_display_surface_stale(opengles_display* r) {
  std::lock_guard<std::mutex> g(r->surface_lock);
  return r->surface_stale;
}

bool ogl_display_copy_drawn(opengles_display* r, std::vector<uint8_t>* i420, MSVideoSize* size) {
  if (r->drawn_set < 0) return false;
  const int w = r->picture_w[0], h = r->picture_h[0], tw = r->allocated_w[0];
  const auto& tex = r->textures[r->drawn_set][0];
  if (w <= 0 || h <= 0 || tex[0].empty()) return false;
  i420->resize(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* d = i420->data();
  for (int y = 0; y < h; ++y, d += w) memcpy(d, &tex[0][static_cast<size_t>(y) * tw], w);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < h / 2; ++y, d += w / 2) memcpy(d, &tex[p][static_cast<size_t>(y) * (tw >> 1)], w / 2);
  *size = {w, h};
  return true;
}

void ogl_display_slot_size(opengles_display* r, int* w, int* h) {
  std::lock_guard<std::mutex> g(r->lock);
  *w = *h = 0;
  YuvPicture pic{};
  if (r->pictures[0] != nullptr && ms_yuv_buf_init_from_mblk(&pic, r->pictures[0]) == 0) *w = pic.w, *h = pic.h;
}
