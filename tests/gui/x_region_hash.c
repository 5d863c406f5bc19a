/* Prints a hash of the screen's pixels in one region, so that a test can tell
 * cheaply, many times a second, whether that part of a window has changed.
 * Usage: x_region_hash WxH+X+Y */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>

int main(int argc, char** argv) {
  unsigned w, h;
  int x, y;
  if (argc != 2 || sscanf(argv[1], "%ux%u+%d+%d", &w, &h, &x, &y) != 4 || w == 0 || h == 0) {
    fprintf(stderr, "usage: %s WxH+X+Y\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    XCloseDisplay(d);
    return 1;
  }
  /* FNV-1a over the red, green and blue bytes of each pixel. */
  uint64_t hash = 14695981039346656037ull;
  for (unsigned row = 0; row < h; ++row) {
    for (unsigned col = 0; col < w; ++col) {
      unsigned long pixel = XGetPixel(image, (int)col, (int)row);
      for (int shift = 16; shift >= 0; shift -= 8) {
        hash ^= (pixel >> shift) & 0xff;
        hash *= 1099511628211ull;
      }
    }
  }
  printf("%016llx\n", (unsigned long long)hash);
  XDestroyImage(image);
  XCloseDisplay(d);
  return 0;
}
