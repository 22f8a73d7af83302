// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the web view composites its layers (WebKit's accelerated
// compositing) rather than painting each change into one picture.

namespace vornix {

// `requested`: the VORNIX_COMPOSITING environment variable ("on" or "off";
// unset or anything else leaves the choice to the machine), `hasGpu`: the
// machine has a GPU render node. Without a GPU, compositing runs through
// software GL, where recomposing the window for every animation frame costs
// far more than painting the changed parts.
bool useCompositing(const char* requested, bool hasGpu);

// Whether the machine has a DRM render node (/dev/dri/renderD*).
bool hasGpuRenderNode();

}  // namespace vornix
