#pragma once
// Texts the main dialog, the frame and every message box share.
namespace qx {

inline constexpr const char* kAppTitle = "Vendrolix QX Critical Recovery Utility";
// The frame's notice line (control 1008).
inline constexpr const char* kNoticeLine = "qx-recovery \u2014 open-source recovery utility";

}  // namespace qx
