/* xdnd_drop: drops files on an X11 window through the XDND protocol (version 5), the way a file
 * manager does: it owns the XdndSelection, sends XdndEnter and XdndPosition at the middle of the
 * window until the window accepts, then XdndDrop, serves the file list as text/uri-list whenever
 * asked, and waits for XdndFinished. Qt's xcb window takes it as a drop; Wine turns it into a
 * Windows drop on the window under that point.
 *
 *   xdnd_drop WINDOW_ID FILE...      (FILE: absolute paths)
 *
 * Exit status 0 when the window accepted and finished the drop, 1 otherwise (with a message). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>

/* Two phases share the display and the atoms here. First everything the drop needs is prepared:
   the URI list in memory, the window that will receive the messages, a drop point in root
   coordinates, and selection ownership stamped with server time. Then one event loop with a single
   15-second deadline repeats the position, answers requests for the list and watches the replies.
   The dropped flag moves that loop from asking for acceptance to waiting for the finish. */
static Display* dpy;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_selection, a_copy,
    a_uri_list, a_timestamp;

static double Now(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

/* The XDND version the window announces, or 0 when it is not XDND-aware. */
static long AwareVersion(Window w) {
  /* One item is read, and it counts only if its type is ATOM. Xlib returns 32-bit property items
     as longs, hence the read through Atom. */
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long version = 0;
  if (XGetWindowProperty(dpy, w, a_aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after,
                         &data) == Success &&
      type == XA_ATOM && n == 1 && data != NULL) {
    version = (long)*(Atom*)data;
  }
  if (data) XFree(data);
  return version;
}

/* The window itself when XDND-aware, else its first aware descendant (breadth first). */
static Window FindAware(Window w, int depth) {
  /* Recursion stops five levels below the starting window: a window at depth 5 is still tested,
     but its children are not listed. The loop ends at the first hit, yet the child list is freed
     either way. */
  Window root, parent, *children = NULL;
  unsigned int n = 0, i;
  Window found = None;
  if (AwareVersion(w) > 0) return w;
  if (depth > 4 || !XQueryTree(dpy, w, &root, &parent, &children, &n)) return None;
  for (i = 0; i < n && found == None; i++) found = FindAware(children[i], depth + 1);
  if (children) XFree(children);
  return found;
}

/* With an empty event mask the X server delivers the event to the client that created the target
   window, whatever input that client selected. */
static void Send(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

/* Appends s percent-encoded, without a terminator, so callers must go by *len. A space becomes
   %20, and the UTF-8 bytes C3 A9 become %C3%A9. */
static void AppendEscaped(char** out, size_t* len, size_t* cap, const char* s) {
  static const char hex[] = "0123456789ABCDEF";
  for (; *s; s++) {
    unsigned char c = (unsigned char)*s;
    /* One character needs up to three bytes. Growing once is enough as long as *len does not
       exceed *cap: 7 of 7 used gives 78. */
    if (*len + 4 > *cap) {
      *cap = *cap * 2 + 64;
      *out = realloc(*out, *cap);
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        strchr("/-_.~", c)) {
      (*out)[(*len)++] = (char)c;
    } else {
      (*out)[(*len)++] = '%';
      (*out)[(*len)++] = hex[c >> 4];
      (*out)[(*len)++] = hex[c & 15];
    }
  }
}

int main(int argc, char** argv) {
  Window target, source, root, child;
  XWindowAttributes wa;
  int x, y, i;
  long version;
  Time time = CurrentTime;
  char* uris = NULL;
  size_t len = 0, cap = 0;
  int accepted = 0, dropped = 0;
  double start, last_position = 0;

  if (argc < 3) {
    fprintf(stderr, "usage: xdnd_drop WINDOW_ID FILE...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xdnd_drop: cannot open the display\n");
    return 1;
  }
  a_aware = XInternAtom(dpy, "XdndAware", False);
  a_enter = XInternAtom(dpy, "XdndEnter", False);
  a_position = XInternAtom(dpy, "XdndPosition", False);
  a_status = XInternAtom(dpy, "XdndStatus", False);
  a_drop = XInternAtom(dpy, "XdndDrop", False);
  a_finished = XInternAtom(dpy, "XdndFinished", False);
  a_selection = XInternAtom(dpy, "XdndSelection", False);
  a_copy = XInternAtom(dpy, "XdndActionCopy", False);
  a_uri_list = XInternAtom(dpy, "text/uri-list", False);
  a_timestamp = XInternAtom(dpy, "KESTREL_XDND_TIMESTAMP", False);

  for (i = 2; i < argc; i++) {
    uris = realloc(uris, len + 8);
    memcpy(uris + len, "file://", 7);
    len += 7;
    cap = len;
    AppendEscaped(&uris, &len, &cap, argv[i]);
    uris = realloc(uris, len + 3);
    uris[len++] = '\r';
    uris[len++] = '\n';
    cap = len;
  }

  /* Base 0 lets the ID be decimal or 0x-prefixed hex. The atoms must exist by now, since the
     search reads a_aware. */
  target = FindAware((Window)strtoul(argv[1], NULL, 0), 0);
  if (target == None) {
    fprintf(stderr, "xdnd_drop: window %s does not take XDND drops\n", argv[1]);
    return 1;
  }
  version = AwareVersion(target);
  if (version > 5) version = 5;
  root = DefaultRootWindow(dpy);
  XGetWindowAttributes(dpy, target, &wa);
  /* XdndPosition takes root coordinates. An 800x600 window whose corner is at root (100, 50) gives
     (500, 350). */
  XTranslateCoordinates(dpy, target, root, wa.width / 2, wa.height / 2, &x, &y, &child);

  source = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  /* Must come before the property change below, or its notification would not be reported and the
     wait would not end. */
  XSelectInput(dpy, source, PropertyChangeMask);
  /* A server timestamp for the selection and the drop (a property change reports one). */
  XChangeProperty(dpy, source, a_timestamp, XA_STRING, 8, PropModeReplace, NULL, 0);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == PropertyNotify && e.xproperty.atom == a_timestamp) {
      time = e.xproperty.time;
      break;
    }
  }
  XSetSelectionOwner(dpy, a_selection, source, time);

  /* The top byte of the second value carries the version, 5 giving 0x05000000. Its low bit stays 0
     because the types fit in the message itself. */
  Send(target, a_enter, (long)source, version << 24, (long)a_uri_list, None, None);
  start = Now();
  while (Now() - start < 15) {
    /* last_position starts at 0, so the first position goes out at once. Later ones repeat every
       0.2 seconds or so, giving a window that refused another chance to accept. */
    if (!dropped && Now() - last_position > 0.2) {
      /* x fills the high 16 bits and y the low: (500, 350) packs to 32768350. */
      Send(target, a_position, (long)source, 0, ((long)x << 16) | (y & 0xFFFF), (long)time,
           (long)a_copy);
      last_position = Now();
    }
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == SelectionRequest) {
        XSelectionRequestEvent* r = &e.xselectionrequest;
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r->requestor;
        reply.xselection.selection = r->selection;
        reply.xselection.target = r->target;
        reply.xselection.time = r->time;
        /* None tells the requestor the conversion was refused, and it stays so for any target
           other than the URI list. */
        reply.xselection.property = None;
        if (r->target == a_uri_list) {
          /* Older requestors may pass no property; the convention is then to use the target atom
             as its name. */
          Atom property = r->property != None ? r->property : r->target;
          XChangeProperty(dpy, r->requestor, property, a_uri_list, 8, PropModeReplace,
                          (unsigned char*)uris, (int)len);
          reply.xselection.property = property;
        }
        /* Sent after the property is written, so the data is there when the requestor is told. */
        XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
        XFlush(dpy);
      } else if (e.type == ClientMessage && e.xclient.message_type == a_status) {
        /* Several positions may be answered, so the flag keeps a later status from causing a
           second drop. */
        if ((e.xclient.data.l[1] & 1) && !dropped) {
          accepted = 1;
          Send(target, a_drop, (long)source, 0, (long)time, 0, 0);
          dropped = 1;
        }
      } else if (e.type == ClientMessage && e.xclient.message_type == a_finished) {
        /* Only version 5 reports success in this bit; for lower versions the message alone counts
           as success. */
        if (version >= 5 && !(e.xclient.data.l[1] & 1)) {
          fprintf(stderr, "xdnd_drop: the window finished without taking the drop\n");
          return 1;
        }
        return 0;
      }
    }
    {
      /* The queue is drained before sleeping because select sees only unread socket data, not
         events Xlib already holds. The 50 ms limit keeps the resend and the deadline checked while
         no events arrive. */
      fd_set fds;
      struct timeval tv = {0, 50000};
      FD_ZERO(&fds);
      FD_SET(ConnectionNumber(dpy), &fds);
      select(ConnectionNumber(dpy) + 1, &fds, NULL, NULL, &tv);
    }
  }
  fprintf(stderr, "xdnd_drop: %s\n",
          accepted ? "dropped, but the window never finished" : "the window never accepted");
  return 1;
}
