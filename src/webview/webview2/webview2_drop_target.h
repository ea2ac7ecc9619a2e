// The shell's own drop target for a view's windows.
#pragma once

#include <windows.h>

#include <ole2.h>

#include <string>
#include <vector>

#include "framework/engine.h"
#include "webview/webview2/com.h"

namespace tarvisk::webview2 {

// The shell's own drop target: files only, reported to the view's host; the page gets nothing.
class drop_target final : public com_object<IDropTarget> {
 public:
  drop_target(HWND host, framework::engine_view_client& client)
      : com_object<IDropTarget>(IID_IDropTarget), host_(host), client_(&client) {}
  // The view is going: nothing more is reported.
  void detach() { client_ = nullptr; }

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) override;

 private:
  static std::vector<std::string> files_of(IDataObject* data);
  HRESULT answer(DWORD* effect) const;
  void report(framework::drag_event::kind kind, POINTL screen, std::vector<std::string> paths);

  HWND host_;
  framework::engine_view_client* client_;
  std::vector<std::string> paths_;
  bool taking_ = false;
};

}  // namespace tarvisk::webview2
