// The shell's own drop target: a drag of files reported to the view's host.
#include "webview/webview2/webview2_drop_target.h"

#include <shellapi.h>

#include <utility>

namespace tarvisk::webview2 {

HRESULT STDMETHODCALLTYPE drop_target::DragEnter(IDataObject* data, DWORD, POINTL point,
                                                 DWORD* effect) {
  // The paths are read once, on entry, and kept for the drop. Whether there were any decides the
  // answer for the whole drag.
  paths_ = files_of(data);
  taking_ = !paths_.empty();
  if (taking_) report(framework::drag_event::kind::enter, point, paths_);
  return answer(effect);
}

HRESULT STDMETHODCALLTYPE drop_target::DragOver(DWORD, POINTL point, DWORD* effect) {
  if (taking_) report(framework::drag_event::kind::over, point, {});
  return answer(effect);
}

HRESULT STDMETHODCALLTYPE drop_target::DragLeave() {
  if (taking_) report(framework::drag_event::kind::leave, {}, {});
  taking_ = false;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE drop_target::Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) {
  if (taking_) report(framework::drag_event::kind::drop, point, paths_);
  // The answer reads taking_, so it comes before the flag is cleared; the other way round, an
  // accepted drop would report DROPEFFECT_NONE.
  const HRESULT result = answer(effect);
  taking_ = false;
  return result;
}

std::vector<std::string> drop_target::files_of(IDataObject* data) {
  std::vector<std::string> paths;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!data || FAILED(data->GetData(&format, &medium))) return paths;
  if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      // The first call gives the length without the terminator, which the second call writes as
      // well. A path of 8 characters gets a buffer of 9 and is cut back to 8.
      std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
      const UINT length = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
      path.resize(length);
      paths.push_back(narrow(path.c_str()));
    }
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return paths;
}

HRESULT drop_target::answer(DWORD* effect) const {
  if (effect) *effect = taking_ ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

void drop_target::report(framework::drag_event::kind kind, POINTL screen,
                         std::vector<std::string> paths) {
  if (!client_) return;
  POINT point{screen.x, screen.y};
  ScreenToClient(host_, &point);
  // Windows counts 96 DPI as 100 %, so at 144 DPI the scale is 1.5 and a client x of 300 is
  // reported as 200. A DPI of 0, given for an invalid window, falls back to a scale of 1.
  const double scale = GetDpiForWindow(host_) / 96.0;
  framework::drag_event event;
  event.type = kind;
  event.paths = std::move(paths);
  event.x = point.x / (scale > 0 ? scale : 1);
  event.y = point.y / (scale > 0 ? scale : 1);
  client_->on_drag(event);
}

}  // namespace tarvisk::webview2
