/* SPDX-License-Identifier: BSD-3-Clause */
/* Linked in place of the unicast search's socket (-Wl,--wrap): no socket,
 * so initialisation sends the multicast search alone, as before the unicast
 * search was added. */
int __wrap_QUVOUpnpIUnicastSocketOpen(const char *hostIp);

int __wrap_QUVOUpnpIUnicastSocketOpen(const char *hostIp) {
    (void)hostIp;
    return -1;
}
