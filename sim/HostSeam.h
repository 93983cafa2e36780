// SPDX-License-Identifier: BSD-2-Clause-Patent
// The seam's host side: the driver's device and processor primitives forward to
// the platform bound here.
#pragma once

namespace sim {

class Platform;

// Binds `platform` for the lifetime of the object.
class HostSeamBinding {
 public:
  explicit HostSeamBinding(Platform &platform);
  ~HostSeamBinding();
  HostSeamBinding(const HostSeamBinding &) = delete;
  HostSeamBinding &operator=(const HostSeamBinding &) = delete;
};

}  // namespace sim
