#pragma once
// Controls of a kind the toolkit does not know itself (ControlKind::Custom): each back end
// registers a window class under a name (its own registration call, in platform/ui/<toolkit>/)
// whose windows also implement an interface of the page's, derived from CustomControl. The page
// names the class in its template and reaches the interface through CDialog::GetCustomControl.
namespace qx::platform {

class CustomControl {
  public:
    virtual ~CustomControl() = default;
};

}  // namespace qx::platform
