// What the browser views' signals do: navigation policy, load progress, popups, panels, permissions.
#include "halvio/shell/BrowserViewHandlers.h"

#include "halvio/navigation/MainPageController.h"
#include "halvio/navigation/Uri.h"
#include "halvio/navigation/WebPanels.h"
#include "halvio/output/OutputWindows.h"
#include "halvio/shell/BrowserContext.h"
#include "halvio/shell/LaunchTrace.h"
#include "halvio/shell/MainWindow.h"

#include <algorithm>

namespace halvio {

namespace {

// A null address and one that does not parse both give an empty host, so callers compare strings
// and need no separate error path.
std::string hostOf(const char *address)
{
    if (!address)
        return {};
    const UriPtr uri = parseUri(address);
    return uri ? lowerHost(uri.get()) : std::string();
}

// Whether the view's current load has committed. The engine also reports a
// load it stopped or cancelled before any answer as finished, sometimes
// without a failure first; only a load that committed really finished.
constexpr const char *kLoadCommittedKey = "halvio-load-committed";

void setLoadCommitted(WebKitWebView *view, bool committed)
{
    // The flag is stored on the view as an integer packed into a pointer, so it needs no destroy
    // function and goes away with the view. A view that never had it set yields null, which
    // loadCommitted reads as false.
    g_object_set_data(G_OBJECT(view), kLoadCommittedKey, GINT_TO_POINTER(committed ? 1 : 0));
}

bool loadCommitted(WebKitWebView *view)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kLoadCommittedKey)) != 0;
}

// Finds a parent for dialogs. For a view outside any window gtk_widget_get_toplevel returns the
// topmost widget it can reach, possibly the view itself, hence the type test. The result is null
// then, and also when the window is still hidden, as a popup's is before it is revealed.
GtkWindow *visibleWindowOf(WebKitWebView *view)
{
    GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel) && gtk_widget_get_visible(toplevel))
        return GTK_WINDOW(toplevel);
    return nullptr;
}

} // namespace

BrowserViewHandlers::BrowserViewHandlers(const DesktopEnvironment &environment, MainWindow &mainWindow,
                                         MainPageController &mainPage, BrowserContext &browserContext,
                                         OutputWindows &outputWindows, const std::vector<GtkWindow *> &childWindows)
    : environment_(environment)
    , mainWindow_(mainWindow)
    , mainPage_(mainPage)
    , browserContext_(browserContext)
    , outputWindows_(outputWindows)
    , childWindows_(childWindows)
{
}

BrowserViewHandlers::~BrowserViewHandlers() = default;

// The main view and the popups all get the same handlers; a handler that must treat them
// differently compares its view with mainWindow_.webView(). The lambdas capture nothing, so the
// unary plus can turn them into the C function pointers GObject calls, and this object travels as
// the user data. It therefore has to outlive the connections.
void BrowserViewHandlers::connect(WebKitWebView *view)
{
    connections_.connect(view, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView *view, WebKitPolicyDecision *decision,
                                        WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                             return static_cast<BrowserViewHandlers *>(self)->decidePolicy(view, decision, type);
                         }),
                         this);
    connections_.connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView *view, WebKitLoadEvent event, gpointer self) {
                             static_cast<BrowserViewHandlers *>(self)->loadChanged(view, event);
                         }),
                         this);
    connections_.connect(view, "load-failed",
                         G_CALLBACK(+[](WebKitWebView *view, WebKitLoadEvent, char *address, GError *error,
                                        gpointer self) -> gboolean {
                             return static_cast<BrowserViewHandlers *>(self)->loadFailed(
                                 view, failureFromGError(error, address));
                         }),
                         this);
    connections_.connect(view, "create",
                         G_CALLBACK(+[](WebKitWebView *view, WebKitNavigationAction *action,
                                        gpointer self) -> GtkWidget * {
                             return static_cast<BrowserViewHandlers *>(self)->createPopupWebView(action, view);
                         }),
                         this);
    connections_.connect(view, "run-file-chooser",
                         G_CALLBACK(+[](WebKitWebView *view, WebKitFileChooserRequest *request,
                                        gpointer self) -> gboolean {
                             return static_cast<BrowserViewHandlers *>(self)->runFileChooser(view, request);
                         }),
                         this);
    connections_.connect(view, "script-dialog",
                         G_CALLBACK(+[](WebKitWebView *, WebKitScriptDialog *dialog, gpointer self) -> gboolean {
                             return static_cast<BrowserViewHandlers *>(self)->runScriptDialog(dialog);
                         }),
                         this);
    connections_.connect(view, "permission-request",
                         G_CALLBACK(+[](WebKitWebView *view, WebKitPermissionRequest *request,
                                        gpointer self) -> gboolean {
                             return static_cast<BrowserViewHandlers *>(self)->decidePermission(view, request);
                         }),
                         this);
}

bool BrowserViewHandlers::decidePolicy(WebKitWebView *view, WebKitPolicyDecision *decision,
                                       WebKitPolicyDecisionType type)
{
    // False leaves the response to the engine's default handling. The types that remain,
    // navigation and new window, both carry a WebKitNavigationPolicyDecision, which is what makes
    // the cast further down valid.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return false;
    // The navigation rules apply to the main view alone; a popup may go wherever its page sends
    // it.
    if (view != mainWindow_.webView()) {
        webkit_policy_decision_use(decision);
        return true;
    }

    WebKitNavigationAction *action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    NavigationRequest navigation;
    navigation.inMainView = true;
    navigation.formSubmission =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    const char *method = request ? webkit_uri_request_get_http_method(request) : nullptr;
    // A request without a method counts as a GET. In the same way a null or empty address leaves
    // navigation.url at its default instead of storing an empty string.
    navigation.method = method ? method : "GET";
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri)
        navigation.url = uri;

    // Keep the decision alive: a replacement load may answer it for us.
    g_object_ref(decision);
    if (mainPage_.decideNavigation(navigation))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
    // True whichever way the decision went, because it has been answered by now; false would let
    // the engine's default handler answer it as well.
    return true;
}

void BrowserViewHandlers::loadChanged(WebKitWebView *view, WebKitLoadEvent event)
{
    const bool isMain = view == mainWindow_.webView();
    // A normal load reports STARTED, COMMITTED, FINISHED, so the flag goes false, true and is
    // still true at the end. A load cancelled before any answer reports STARTED, FINISHED and ends
    // with false. A redirect is neither event and leaves the flag alone.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
        setLoadCommitted(view, event == WEBKIT_LOAD_COMMITTED);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        if (isMain) {
            LaunchTrace::markOnce("main-page-started");
            // Cleared for each main load, so that an earlier failure does not hide the successful
            // finish of this one.
            mainLoadFailed_ = false;
            mainPage_.navigationStarted();
        }
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (isMain) {
            LaunchTrace::markOnce("main-page-committed");
            // Runs at each commit of the main view, not just the first, so releaseWarmUp has to
            // accept repeated calls.
            browserContext_.releaseWarmUp();
            mainPage_.navigationCommitted();
        }
        // The Output window is not revealed at commit but waits for FINISHED or for a failure.
        // Other popups appear as soon as they have content to show.
        if (view != outputWindows_.outputWebView())
            revealChildWebView(view);
        break;
    case WEBKIT_LOAD_FINISHED:
        // The engine also "finishes" a load that failed; that is no success.
        if (isMain && !mainLoadFailed_) {
            mainPage_.navigationFinished();
            // The finish of a load is not marked as the main page's arrival while the connection
            // error is showing.
            if (!mainPage_.showingConnectionError())
                LaunchTrace::markOnce("main-page-finished");
        }
        // A popup's failed load was shown by its failure; one that was
        // cancelled shows nothing.
        if (!isMain && loadCommitted(view))
            revealChildWebView(view);
        break;
    default:
        break;
    }
}

// The result tells the engine whether the failure has been dealt with: true suppresses its own
// error page, false lets it appear.
bool BrowserViewHandlers::loadFailed(WebKitWebView *view, const NavigationFailure &failure)
{
    if (view != mainWindow_.webView()) {
        if (!failure.isCancellation())
            revealChildWebView(view);
        // A cancelled popup load returns true, so no error page replaces what the view holds. For
        // any other failure the window has just been revealed, and false lets the engine fill it
        // with its error page.
        return failure.isCancellation();
    }
    // The engine follows a failed load, a cancelled one included, with
    // LOAD_FINISHED; that is no success.
    mainLoadFailed_ = true;
    // The flag is set before this call on purpose. If the controller starts another load from
    // here, that load's STARTED event clears the flag; setting it afterwards could mark the new
    // load as failed.
    mainPage_.navigationFailed(failure);
    // Connection failures get our own page; a cancellation shows nothing;
    // anything else shows what the engine shows.
    return failure.isCancellation() || isConnectionFailure(failure);
}

GtkWidget *BrowserViewHandlers::createPopupWebView(WebKitNavigationAction *action, WebKitWebView *view)
{
    // The engine asks only for a new window: a request that names an existing
    // frame is loaded there without reaching us. Every popup becomes the
    // Output window.
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    const char *uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A popup opened without an address, as window.open() does, passes nullopt and not an empty
    // string. The widget returned goes back to the engine as the view for the new window.
    return outputWindows_.openPopup(view, uri && *uri ? std::optional<std::string>(uri) : std::nullopt);
}

// Shows the window around a popup's view once there is something to see. It may be called several
// times for one load, at commit and again at finish.
void BrowserViewHandlers::revealChildWebView(WebKitWebView *view)
{
    GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!GTK_IS_WINDOW(toplevel))
        return;
    GtkWindow *window = GTK_WINDOW(toplevel);
    const bool isOutput = window == outputWindows_.outputWindow();
    // Only the Output window and the known child windows are shown from here. The main window, or
    // a window already taken off the list, is left as it is.
    if (!isOutput && std::find(childWindows_.begin(), childWindows_.end(), window) == childWindows_.end())
        return;
    if (isOutput) {
        outputWindows_.revealOutput();
        return;
    }
    // Showing a GTK window does not show its children, so the view needs a call of its own or the
    // window would come up empty.
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(toplevel);
    gtk_window_present(window);
}

bool BrowserViewHandlers::runFileChooser(WebKitWebView *view, WebKitFileChooserRequest *request)
{
    // The parent is null when the view's window is hidden. Returning true afterwards keeps the
    // engine from opening its own chooser, so the request has to be answered by the code called
    // here.
    runReferenceFileChooser(visibleWindowOf(view), request, environment_.mainQueue);
    return true;
}

bool BrowserViewHandlers::runScriptDialog(WebKitScriptDialog *dialog)
{
    // Alerts, confirmations and the question before leaving a page return false and keep the
    // engine's own dialogs. A prompt is attached to the main window even if a popup's script
    // raised it.
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
        return false;
    runConnectPrompt(mainWindow_.visibleWindow(), dialog);
    return true;
}

bool BrowserViewHandlers::decidePermission(WebKitWebView *view, WebKitPermissionRequest *request)
{
    // For other kinds of request, such as location or notifications, false leaves the engine to
    // its default, which is to deny them.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return false;
    // WebKitGTK names no origin on the request; it is the page's own.
    const std::string host = hostOf(webkit_web_view_get_uri(view));
    std::vector<std::string> trusted;
    // The list is built anew for each request, so the local development host follows the website
    // settings as they are when the page asks.
    for (const WebsiteCatalog::Site &site : environment_.catalog.sites())
        trusted.push_back(site.host);
    if (const auto local = localDevelopmentHost(environment_.catalog, environment_.websiteSettings()))
        trusted.push_back(*local);
    // Screen capture arrives as the same request type as camera and microphone, so it has to be
    // told apart here before the rule is applied.
    const bool screen = webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (grantsMediaCaptureWithoutAsking(host, trusted, screen))
        webkit_permission_request_allow(request);
    else
        askMediaCapturePermission(visibleWindowOf(view), request, host);
    return true;
}

} // namespace halvio
