/* vantrel-webview: shows the plug-in's page in a process of its own.

   The plug-in window must never load GTK 3 or WebKit into the host's process (a GTK 2 host such
   as a DAW cannot hold both, and a copy of a forked host is no place to run a toolkit), so the
   window starts this program instead. It embeds a WebKit view into the window's X11 embedding
   socket as an XEmbed plug, which follows the socket's size and takes the keyboard focus the
   embedder gives it.

     vantrel-webview --socket XID --control-fd FD --parent-pid PID

   The control channel (a stream socket) carries one command a line from the window. The first
   is always
     home URL    the page to show, and the addresses it may go to (those under it)
   since the address holds the page's token, which no other user may see: a command line is open
   to every user of the machine. Then:
     load URL    load the page again (only addresses under the home URL)
     hide-show   hide the web view and show it again
     hide        hide the web view (the host hid its window: the page stops drawing)
     show        show it again
     reattach    take the web view out of its plug and put it back
     focus       give the web view the keyboard focus
     quit        exit
   and lines back: "started" once the view is up, and "hidden" or "shown" after each hide and
   show, as the view then is. The program exits as soon as the channel reaches its end, the
   window's socket goes away, or the parent process dies. */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#define MAX_LINE 8192

static struct
{
    const char* home;
    int control;
    GtkWidget* plug;
    GtkWidget* view;
    char line[MAX_LINE];
    size_t used;
} app;

/* Nothing needs saving: leave at once, without running WebKit's teardown. Its web processes
   see their connection close and end themselves. */
static void leave (int status)
{
    _exit (status);
}

static gboolean under_home (const char* uri)
{
    return uri != NULL && strncmp (uri, app.home, strlen (app.home)) == 0;
}

static gboolean decide_policy (WebKitWebView* view, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data)
{
    (void) view;
    (void) data;

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        WebKitNavigationAction* action
            = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

        /* The view stays on the page's own server. */
        if (! under_home (uri) && strcmp (uri, "about:blank") != 0)
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
    }

    return FALSE;
}

static GtkWidget* no_new_windows (WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
{
    (void) view;
    (void) action;
    (void) data;
    return NULL;
}

static void reattach (void)
{
    g_object_ref (app.view);
    gtk_container_remove (GTK_CONTAINER (app.plug), app.view);
    gtk_container_add (GTK_CONTAINER (app.plug), app.view);
    gtk_widget_show (app.view);
    g_object_unref (app.view);
}

static void say (const char* text);

static void run_command (const char* line)
{
    if (strncmp (line, "load ", 5) == 0)
    {
        if (under_home (line + 5))
            webkit_web_view_load_uri (WEBKIT_WEB_VIEW (app.view), line + 5);
    }
    else if (strcmp (line, "hide-show") == 0)
    {
        gtk_widget_hide (app.view);
        gtk_widget_show (app.view);
    }
    else if (strcmp (line, "hide") == 0)
    {
        /* WebKit takes an unmapped view's page for hidden: no frames, its timers slowed. */
        gtk_widget_hide (app.view);
        say (gtk_widget_get_mapped (app.view) ? "shown\n" : "hidden\n");
    }
    else if (strcmp (line, "show") == 0)
    {
        gtk_widget_show (app.view);
        say (gtk_widget_get_mapped (app.view) ? "shown\n" : "hidden\n");
    }
    else if (strcmp (line, "reattach") == 0)
    {
        reattach();
    }
    else if (strcmp (line, "focus") == 0)
    {
        gtk_widget_grab_focus (app.view);
    }
    else if (strcmp (line, "quit") == 0)
    {
        leave (0);
    }
}

static gboolean control_readable (gint fd, GIOCondition condition, gpointer data)
{
    (void) data;
    char chunk[1024];

    for (;;)
    {
        const ssize_t got = read (fd, chunk, sizeof chunk);

        if (got == 0)
            leave (0);

        if (got < 0)
        {
            if (errno == EINTR)
                continue;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;

            leave (0);
        }

        for (ssize_t i = 0; i < got; ++i)
        {
            if (chunk[i] == '\n')
            {
                app.line[app.used] = '\0';
                run_command (app.line);
                app.used = 0;
            }
            else if (app.used < MAX_LINE - 1)
            {
                app.line[app.used++] = chunk[i];
            }
        }
    }

    if (condition & (G_IO_HUP | G_IO_ERR))
        leave (0);

    return G_SOURCE_CONTINUE;
}

static void socket_gone (GtkWidget* widget, gpointer data)
{
    (void) widget;
    (void) data;
    leave (0);
}

static void say (const char* text)
{
    const size_t length = strlen (text);
    size_t sent = 0;

    while (sent < length)
    {
        const ssize_t n = send (app.control, text + sent, length - sent, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            leave (1);

        sent += (size_t) n;
    }
}

static int usage (void)
{
    fputs ("usage: vantrel-webview --socket XID --control-fd FD --parent-pid PID\n", stderr);
    return 2;
}

/* The channel's first line, "home URL", read before anything else happens on it; NULL when it
   does not come within a few seconds or is something else. It is read a byte at a time, so the
   commands after it stay in the channel. */
static char* read_home (int fd)
{
    static char home[MAX_LINE];
    size_t used = 0;

    while (used < sizeof home - 1)
    {
        struct pollfd p = { fd, POLLIN, 0 };
        const int ready = poll (&p, 1, 5000);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            return NULL;

        /* One byte at a time: what follows the line belongs to the commands. */
        const ssize_t got = read (fd, home + used, 1);

        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        if (got <= 0)
            return NULL;

        if (home[used] == '\n')
        {
            home[used] = '\0';
            return strncmp (home, "home ", 5) == 0 && home[5] != '\0' ? home + 5 : NULL;
        }

        ++used;
    }

    return NULL;
}

int main (int argc, char** argv)
{
    const char* url = NULL;
    unsigned long socket_id = 0;
    long parent = 0;
    app.control = -1;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (strcmp (argv[i], "--socket") == 0)
            socket_id = strtoul (argv[i + 1], NULL, 0);
        else if (strcmp (argv[i], "--control-fd") == 0)
            app.control = atoi (argv[i + 1]);
        else if (strcmp (argv[i], "--parent-pid") == 0)
            parent = atol (argv[i + 1]);
        else
            return usage();
    }

    if (socket_id == 0 || app.control < 0 || parent <= 0)
        return usage();

    /* Die with the process that started us, even when it is killed; if it is already gone,
       nobody is left to show the page to. */
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    if (getppid() != (pid_t) parent)
        return 1;

    /* Whatever else the host left open is not ours to keep alive. */
    if (app.control > 3)
        close_range (3, (unsigned int) app.control - 1, 0);
    close_range ((unsigned int) app.control + 1, ~0U, 0);

    fcntl (app.control, F_SETFD, FD_CLOEXEC);
    signal (SIGPIPE, SIG_IGN);

    url = read_home (app.control);

    if (url == NULL)
    {
        fputs ("vantrel-webview: the window did not say which page to show\n", stderr);
        return 1;
    }

    fcntl (app.control, F_SETFL, fcntl (app.control, F_GETFL) | O_NONBLOCK);

    app.home = url;

    /* The page is a few cards: painted by the processor it costs a few per cent of a core,
       while WebKit's accelerated compositing without a real GPU behind it (a virtual display,
       software GL) costs whole cores. A user's own choice stands. */
    setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

    if (! gtk_init_check (&argc, &argv))
    {
        fputs ("vantrel-webview: cannot open the display\n", stderr);
        return 1;
    }

    g_unix_fd_add (app.control, G_IO_IN | G_IO_HUP | G_IO_ERR, control_readable, NULL);

    app.plug = gtk_plug_new ((Window) socket_id);
    g_signal_connect (app.plug, "destroy", G_CALLBACK (socket_gone), NULL);

    /* An ephemeral context: nothing of the page lands in the user's home (the page keeps its
       preferences through its own server). */
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    app.view = webkit_web_view_new_with_context (context);
    g_object_unref (context);

    g_signal_connect (app.view, "decide-policy", G_CALLBACK (decide_policy), NULL);
    g_signal_connect (app.view, "create", G_CALLBACK (no_new_windows), NULL);

    gtk_container_add (GTK_CONTAINER (app.plug), app.view);
    gtk_widget_show_all (app.plug);
    gtk_widget_grab_focus (app.view);

    webkit_web_view_load_uri (WEBKIT_WEB_VIEW (app.view), url);
    say ("started\n");

    gtk_main();
    return 0;
}
