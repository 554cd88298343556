-- Report database of the statistics job: the status row of each hourly pass
-- and the hourly figures per root user, per project and user, per company,
-- and the users created in each hour. Times are UTC. The job creates none of
-- this; apply the file once before its first run. Applying it again changes
-- nothing.

CREATE TABLE IF NOT EXISTS cr_report_status (
  status_id     VARCHAR(8)   NOT NULL,
  status_code   VARCHAR(16)  NOT NULL DEFAULT 'OK',
  status_dt     VARCHAR(19)  NOT NULL,
  status_dt_tmp VARCHAR(19)  NULL DEFAULT NULL,
  status_name   VARCHAR(100) NOT NULL DEFAULT '',
  status_info   VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (status_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS cr_data_by_root_user_hour (
  traffic_up       BIGINT NOT NULL DEFAULT 0,
  traffic_down     BIGINT NOT NULL DEFAULT 0,
  period_up        BIGINT NOT NULL DEFAULT 0,
  period_down      BIGINT NOT NULL DEFAULT 0,
  max_bitrate_up   BIGINT NOT NULL DEFAULT 0,
  max_bitrate_down BIGINT NOT NULL DEFAULT 0,
  min_bitrate_up   BIGINT NOT NULL DEFAULT 0,
  min_bitrate_down BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s1   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s2   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s3   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s4   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s5   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s6   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s7   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s8   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s9   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up      BIGINT NOT NULL DEFAULT 0,
  file_cnt_down    BIGINT NOT NULL DEFAULT 0,
  package_cnt_up   BIGINT NOT NULL DEFAULT 0,
  package_cnt_down BIGINT NOT NULL DEFAULT 0,
  task_cnt_up      BIGINT NOT NULL DEFAULT 0,
  task_cnt_down    BIGINT NOT NULL DEFAULT 0,
  size             BIGINT NOT NULL DEFAULT 0,
  user_id          VARCHAR(64)  NOT NULL DEFAULT '',
  user_name        VARCHAR(255) NOT NULL DEFAULT '',
  dt               DATETIME     NOT NULL,
  PRIMARY KEY (dt, user_id),
  KEY idx_root_user_dt (user_id, dt)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS cr_data_by_project_user_hour (
  traffic_up       BIGINT NOT NULL DEFAULT 0,
  traffic_down     BIGINT NOT NULL DEFAULT 0,
  period_up        BIGINT NOT NULL DEFAULT 0,
  period_down      BIGINT NOT NULL DEFAULT 0,
  max_bitrate_up   BIGINT NOT NULL DEFAULT 0,
  max_bitrate_down BIGINT NOT NULL DEFAULT 0,
  min_bitrate_up   BIGINT NOT NULL DEFAULT 0,
  min_bitrate_down BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s1   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s2   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s3   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s4   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s5   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s6   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s7   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s8   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up_s9   BIGINT NOT NULL DEFAULT 0,
  file_cnt_up      BIGINT NOT NULL DEFAULT 0,
  file_cnt_down    BIGINT NOT NULL DEFAULT 0,
  package_cnt_up   BIGINT NOT NULL DEFAULT 0,
  package_cnt_down BIGINT NOT NULL DEFAULT 0,
  task_cnt_up      BIGINT NOT NULL DEFAULT 0,
  task_cnt_down    BIGINT NOT NULL DEFAULT 0,
  size             BIGINT NOT NULL DEFAULT 0,
  user_id          VARCHAR(64)  NOT NULL DEFAULT '',
  user_name        VARCHAR(255) NOT NULL DEFAULT '',
  project_id       VARCHAR(64)  NOT NULL DEFAULT '',
  project_name     VARCHAR(255) NOT NULL DEFAULT '',
  dt               DATETIME     NOT NULL,
  PRIMARY KEY (dt, project_id, user_id),
  KEY idx_project_user_dt (project_id, user_id, dt),
  KEY idx_user_dt (user_id, dt)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS cr_overview (
  cnt_n        BIGINT NOT NULL DEFAULT 0,
  cnt_a        BIGINT NOT NULL DEFAULT 0,
  size         BIGINT NOT NULL DEFAULT 0,
  traffic_up   BIGINT NOT NULL DEFAULT 0,
  traffic_down BIGINT NOT NULL DEFAULT 0,
  dt           DATETIME    NOT NULL,
  company_id   VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (dt, company_id),
  KEY idx_company_dt (company_id, dt)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS user_info_dt (
  id           BIGINT NOT NULL AUTO_INCREMENT,
  user_id      VARCHAR(64)  NOT NULL DEFAULT '',
  user_name    VARCHAR(255) NOT NULL DEFAULT '',
  product_code VARCHAR(64)  NOT NULL DEFAULT '',
  dt           DATETIME     NOT NULL,
  PRIMARY KEY (id),
  KEY idx_dt (dt)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Both passes start at the UTC hour in which this file is applied.
INSERT IGNORE INTO cr_report_status (status_id, status_code, status_dt, status_dt_tmp, status_name, status_info)
VALUES ('002', 'OK', DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%d %H:00:00'), NULL, 'per-user hourly report', 'cr_data_by_root_user_hour, cr_data_by_project_user_hour');

INSERT IGNORE INTO cr_report_status (status_id, status_code, status_dt, status_dt_tmp, status_name, status_info)
VALUES ('003', 'OK', DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%d %H:00:00'), NULL, 'per-company hourly report', 'cr_overview, user_info_dt');
