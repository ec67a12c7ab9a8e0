#pragma once

namespace tellamo {
// Installs the preview window (TPreviewer) as the engine's painter of preview frames, used by
// jobs whose preview option is on.
void InstallPreviewWindow();

}  // namespace tellamo
