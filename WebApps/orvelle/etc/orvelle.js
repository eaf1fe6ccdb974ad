{
  "service": {
    "api": "fastcgi",
    "worker_threads": 4,
    "log": {
      "level": "info",
      "file": ""
    }
  },
  "orvelle": {
    "root": {
      "sync": "config",
      "async": "async",
      "rpc": "rpc"
    },
    "media_root": "/media",
    "firmware": {
      "public_key": "/etc/orvelle/firmware.pub"
    },
    "seriald": {
      "socket": "@/meshtra/seriald/server"
    },
    "redis_port": 6379,
    "login": {
      "failures": 5,
      "backoff_ms": 1000,
      "shared_failures": 10,
      "shared_failure_ms": 1000,
      "key_file": "/home/root/config/orvelle/login.key",
      "device_cookie_lifetime": 31536000
    },
    "bootstrap": {
      "server": "bootstrap.meshtra.net",
      "ca_file": "",
      "connect_limit_s": 10,
      "request_limit_s": 30,
      "low_speed_limit_s": 10
    },
    "plugin_media_root": "/plugin-media",
    "branding": {
      "window_text": "Stellan Quor Configuration",
      "banner_text": "Stellan Quor Configuration",
      "footer_left_text": "Velcor",
      "footer_right_text": "Stellan Quor",
      "banner_html": "",
      "footer_html": ""
    }
  }
}
