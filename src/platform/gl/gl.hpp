// The one place that pulls in OpenGL and GLFW: epoxy must come first and
// GLFW must not include GL headers of its own.
#pragma once

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
