"""Shared start-up of the loopback test peers: tell the port, then serve until interrupted."""
import os


def announce_and_serve(server, port_file):
    """Writes the server's port to port_file (atomically, when given), prints it, and serves."""
    port = server.server_address[1]
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, port_file)
    print("listening on 127.0.0.1:%d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
