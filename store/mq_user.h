// MQuser: the plain model of one friends-table row, every field possibly absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A value type; any thread.
class MQuser {
 public:
  // The getters return references into this object: they last only as long as it does and show any
  // later change by a setter.
  const std::optional<int32_t>& idx() const { return idx_; }
  void setIdx(std::optional<int32_t> v) { idx_ = v; }
  const std::optional<std::string>& address() const { return address_; }
  // Text is taken by value and moved in, so a caller that passes a temporary or std::move avoids a
  // copy.
  void setAddress(std::optional<std::string> v) { address_ = std::move(v); }
  const std::optional<std::string>& nickname() const { return nickname_; }
  void setNickname(std::optional<std::string> v) { nickname_ = std::move(v); }
  const std::optional<int32_t>& profile() const { return profile_; }
  void setProfile(std::optional<int32_t> v) { profile_ = v; }
  const std::optional<std::string>& mood() const { return mood_; }
  void setMood(std::optional<std::string> v) { mood_ = std::move(v); }
  // This is an optional number, not a bool: a stored 0 still makes the optional true in a
  // condition, so test the value and not just its presence.
  const std::optional<int32_t>& deleted() const { return deleted_; }
  void setDeleted(std::optional<int32_t> v) { deleted_ = v; }
  const std::optional<int32_t>& blocked() const { return blocked_; }
  void setBlocked(std::optional<int32_t> v) { blocked_ = v; }
  const std::optional<int32_t>& possible() const { return possible_; }
  void setPossible(std::optional<int32_t> v) { possible_ = v; }
  const std::optional<int32_t>& joint() const { return joint_; }
  void setJoint(std::optional<int32_t> v) { joint_ = v; }
  const std::optional<int32_t>& groupid() const { return groupid_; }
  void setGroupid(std::optional<int32_t> v) { groupid_ = v; }
  const std::optional<int32_t>& r1() const { return r1_; }
  void setR1(std::optional<int32_t> v) { r1_ = v; }

 private:
  // Absent differs from 0 and from an empty string. MQevdbDataBase fills idx_, address_ and
  // nickname_ only.
  std::optional<int32_t> idx_;
  std::optional<std::string> address_;
  std::optional<std::string> nickname_;
  // Stays nullopt in users read by MQevdbDataBase, whose statements do not select it; absence
  // there says nothing about the stored row.
  std::optional<int32_t> profile_;
  std::optional<std::string> mood_;
  std::optional<int32_t> deleted_;
  std::optional<int32_t> blocked_;
  std::optional<int32_t> possible_;
  std::optional<int32_t> joint_;
  std::optional<int32_t> groupid_;
  std::optional<int32_t> r1_;
};
