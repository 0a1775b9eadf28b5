# Shell functions for serving an update directory on loopback with nginx,
# over HTTPS with a CA made on the spot. Used by the demo and the benchmarks.
#   make_loopback_ca DIR          -> DIR/ca.pem, DIR/server.pem, DIR/server.key (for localhost)
#   start_loopback_nginx DIR ROOT [SERVER_CONFIG] [HTTP_CONFIG]
#                                 -> NGINX_PID, NGINX_PORT; config, logs, temp paths in DIR
#                                 (SERVER_CONFIG goes in the server block, HTTP_CONFIG
#                                 before it, e.g. a log_format)
#   stop_loopback_nginx           stops it by its PID

make_loopback_ca() {
    local dir=$1
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvel Loopback CA" \
        -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
        -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' > "$dir/server.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
        -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

free_loopback_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start_loopback_nginx() {
    local dir=$1 root=$2 extra=${3:-} http_extra=${4:-}
    NGINX_PORT=$(free_loopback_port)
    mkdir -p "$dir/temp"
    # nginx's workers run as nobody: everything served must be world-readable.
    chmod -R a+rX "$root"
    local user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user nobody nogroup;"
    cat > "$dir/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    sendfile on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    $http_extra
    server {
        listen 127.0.0.1:$NGINX_PORT ssl http2;
        server_name localhost;
        ssl_certificate $dir/server.pem;
        ssl_certificate_key $dir/server.key;
        root $root;
        $extra
    }
}
CONF
    /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" &
    NGINX_PID=$!
    local tries=0
    until (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$NGINX_PID" 2>/dev/null; then
            echo "nginx did not start:" >&2
            cat "$dir/error.log" >&2 || true
            return 1
        fi
        sleep 0.05
    done
}

stop_loopback_nginx() {
    if [ -n "${NGINX_PID:-}" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
        kill -QUIT "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    NGINX_PID=
}
