// What the leak checker of the sanitizer build lets pass in every test program.
//
// libfuse keeps the path a session mounted and frees it only when that session unmounts. A data
// file's mount outlives the session that made it (its connection is served by the folder's
// session, and the kernel ends it with the mount), so each file's mount leaves that path behind:
// a few dozen bytes a mount, once per disk's arrival.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:fuse_session_mount\n";
}
